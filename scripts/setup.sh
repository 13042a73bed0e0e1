#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine, builds, and then either
# runs the program (`run`) or every test (`test`).
#
#   bash scripts/setup.sh run [program options...]
#   bash scripts/setup.sh test
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
mode=${1:-run}
shift || true

packages=(cmake ninja-build g++ pkg-config libgtest-dev libsdl2-dev libimgui-dev libstb-dev nettle-dev nlohmann-json3-dev sdcc
          xvfb xauth xdotool imagemagick zenity fonts-dejavu-core)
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

install_missing

case "$mode" in
  run)
    configure_and_build build -DCMAKE_BUILD_TYPE=Release
    if [ ! -x build/mossvale ]; then
      echo "The program (build/mossvale) is not part of this build yet; the libraries and tests are built."
      exit 0
    fi
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
      exec build/mossvale "$@"
    fi
    echo "No display: running headless."
    exec build/mossvale --headless "$@"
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
