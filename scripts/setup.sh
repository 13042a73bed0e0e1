#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine, builds, and then either
# runs the program (`run`: builds only the program) or every test (`test`:
# builds everything).
#
#   bash scripts/setup.sh run [program options...]
#   bash scripts/setup.sh test
#
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY set), `run` plays
# the first half minute of the game headless, dumps two of its frames into
# build/headless-run/ (PPM, and PNG where ImageMagick's convert works),
# prints where they are, and ends. That run keeps its battery save in the
# same folder, apart from the game's own. Program options given after `run`
# come after the script's own, so they win where both set the same thing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
mode=${1:-run}
shift || true

packages=(cmake ninja-build g++ pkg-config libgtest-dev libsdl2-dev libimgui-dev libstb-dev libfreetype-dev nettle-dev
          nlohmann-json3-dev sdcc xvfb xauth xdotool imagemagick zenity fonts-dejavu-core)
jobs=$(nproc 2>/dev/null || echo 2)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure() {  # build-dir [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@"
}

configure_and_build() {  # build-dir [cmake options...]
  configure "$@"
  cmake --build "$1" -j "$jobs"
}

# The no-display run: a bounded headless run of the game that shows what it
# did through frame dumps.
headless_frames=1800
headless_dumps="300,$headless_frames"
headless_run() {
  local dir=build/headless-run
  mkdir -p "$dir"
  rm -f "$dir"/frame_*.ppm "$dir"/frame_*.png
  echo "No display: running the first $((headless_frames / 60)) seconds of the game headless ($headless_frames frames)${1:+, with your options}."
  local status=0
  build/mossvale --headless --save-dir "$dir" --limit-frames "$headless_frames" --dump-frames "$headless_dumps" \
    --screenshot-prefix "$dir/frame" "$@" || status=$?
  local frames=() ppm png
  for ppm in "$dir"/frame_*.ppm; do
    [ -f "$ppm" ] || continue
    png=${ppm%.ppm}.png
    if command -v convert >/dev/null 2>&1 && convert "$ppm" "$png" 2>/dev/null && [ -s "$png" ]; then
      frames+=("$png")
    else
      rm -f "$png"
      frames+=("$ppm")
    fi
  done
  echo
  if [ "$status" -ne 0 ]; then
    echo "The game ended with exit status $status."
  fi
  if [ ${#frames[@]} -gt 0 ]; then
    echo "Frames it showed:"
    printf '  %s\n' "${frames[@]/#/$root/}"
  else
    echo "It dumped no frame into $root/$dir."
  fi
  echo
  echo "To play, run the same command where a display is set (DISPLAY or WAYLAND_DISPLAY), for"
  echo "example in a terminal on the desktop: the game then opens in a window. Keys and options: README.md."
  return "$status"
}

install_missing

case "$mode" in
  run)
    # The program alone, with its cartridge image and translation; `test`
    # builds the rest in the same build folder.
    configure build -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j "$jobs" --target mossvale
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
      exec build/mossvale "$@"
    fi
    headless_run "$@"
    exit $?
    ;;
  test)
    configure_and_build build -DCMAKE_BUILD_TYPE=Release
    status=0
    (cd build && ctest --output-on-failure -j "$jobs") || status=$?
    # The pass table of the external test-ROM suite.
    [ -f build/rom_pass_table.txt ] && cat build/rom_pass_table.txt
    [ -f build/rom_pass_table_translated.txt ] && cat build/rom_pass_table_translated.txt
    [ "$status" -eq 0 ] || exit "$status"
    # The tests labelled "sanitize" again under AddressSanitizer and
    # UndefinedBehaviorSanitizer; that build makes only what they need.
    configure build-sanitize -DCMAKE_BUILD_TYPE=Debug -DGB_SANITIZE=ON
    cmake --build build-sanitize -j "$jobs" --target sanitize_tests
    (cd build-sanitize && ctest --output-on-failure -j "$jobs" -L sanitize)
    ;;
  *)
    echo "usage: bash scripts/setup.sh run|test" >&2
    exit 2
    ;;
esac
