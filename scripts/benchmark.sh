#!/usr/bin/env bash
# Frames per second of the interpreter-only and the translated program for
# chosen cartridge images, on each model an image runs on and in both ways of
# running, for the current tree and, side by side, for other commits: a
# benchmark, not a test.
#
#   scripts/benchmark.sh [--build-dir DIR] [--frames N] [--runs N] [--jobs N]
#                        [--cpu N] [--compare COMMIT]... [--callgrind N] [IMAGE...]
#
# IMAGE is a cartridge image file, "mossvale" (the cartridge program built
# from cartridge/) or "test-cartridge" (the project's own test cartridge).
# Without images: Mossvale, the test cartridge and, from the public test ROMs
# in tests/testroms, Blargg cpu_instrs and instr_timing, dmg-acid2 and
# cgb-acid2.
# (A run presses no buttons: Mossvale shows its title and then its
# demonstration game.) Both programs of every image are built (or reused) in
# a Release build folder of their own (default build-bench).
#
# Every image runs with --model dmg unless its header (byte 0x143) says it
# is for the CGB only, and with --model cgb (CGB mode when the header claims
# CGB support, compatibility mode for a DMG cartridge; the table says which).
# Each program runs in two modes:
#   benchmark  --benchmark --limit-frames N: the program's own figure;
#   full       --headless --limit-frames N, sound on, the whole process
#              timed by the wall clock: the path that the window, input
#              scripts, frame dumps and the test-ROM suite take.
# N is --frames (default 3600). Each run is repeated --runs times (default
# 5), pinned to one core (--cpu, default the last one); all programs take
# turns, run after run, and the median of each counts.
#
# --compare COMMIT (repeatable) builds that commit in a git work tree of its
# own under DIR/ref/<hash> and measures its programs in the same turns, with
# the ratios of this tree's figures to them. A commit from before the
# translator has only its interpreter-only program (the cartridge program
# built with GB_TRANSLATION=OFF). A commit whose benchmark programs keep the
# cartridge program's fixed configuration for image files (MOSSVALE_CONFIG)
# has them take their CGB support from the header in its work tree, as its
# programs built for an image do, so that --model cgb means the same machine
# there; a commit that cannot take it from the header at all measures no CGB
# mode ("-").
#
# --callgrind N also counts the instructions that the machine executes
# (everything inside gb_run_cycles) over N frames of every program and mode
# under valgrind's callgrind: slow, but the same on a busy machine run after
# run.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

build=build-bench
frames=3600
runs=5
jobs=3
cpu=$(($(nproc) - 1))
callgrind_frames=0
images=()
refs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --compare) refs+=("$2"); shift 2 ;;
    --callgrind) callgrind_frames=$2; shift 2 ;;
    -h|--help) sed -n '2,45p' "$0"; exit 0 ;;
    -*) echo "benchmark: unknown option $1" >&2; exit 2 ;;
    *) images+=("$1"); shift ;;
  esac
done
mkdir -p "$build"
build=$(realpath "$build")

if [ ${#images[@]} -eq 0 ]; then
  images=(mossvale test-cartridge)
  roms=tests/testroms
  images+=("$roms/blargg/cpu_instrs/cpu_instrs.gb" "$roms/blargg/instr_timing/instr_timing.gb"
           "$roms/dmg-acid2/dmg-acid2.gb" "$roms/cgb-acid2/cgb-acid2.gbc")
fi

list=""
targets=()
for i in "${!images[@]}"; do
  if [ "${images[$i]}" != test-cartridge ] && [ "${images[$i]}" != mossvale ]; then
    [ -f "${images[$i]}" ] || { echo "benchmark: no cartridge image '${images[$i]}'" >&2; exit 1; }
    images[$i]=$(realpath "${images[$i]}")
  fi
  list+="${list:+;}${images[$i]}"
  targets+=("interpreted_$i" "translated_$i")
done

# Programs to measure: labels, and per label and image the program's path.
# header[label] is 1 when that tree's programs take their CGB support from
# the image's header.
labels=()
declare -A program=()
declare -A header=()

# build_variants SOURCE BUILD LIST: the benchmark programs of a tree that has
# them, for the images of LIST.
build_variants() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGB_BUILD_TESTS=OFF "-DGB_BENCHMARK_IMAGES=$3" >/dev/null
  cmake --build "$2" -j "$jobs" --target "${targets[@]}" >/dev/null
}
# header_config TREE: whether programs of that tree built for an image can
# take their CGB support from its header.
header_config() {
  grep -q "function(gb_image_default_config" "$1/generated/CMakeLists.txt" 2>/dev/null
}

build_variants "$root" "$build/current" "$list"
# What an older commit that cannot build Mossvale itself measures instead:
# the image that this tree built.
mossvale_image=$build/current/cartridge/mossvale.gb
test_cartridge_image=$build/current/cartridges/mossvale_test.gb
# ref_image TREE IMAGE: the image word or file for that commit's build.
ref_image() {
  if [ "$2" = mossvale ] && ! grep -q '"mossvale"' "$1/app/CMakeLists.txt" 2>/dev/null; then
    echo "$mossvale_image"
  else
    echo "$2"
  fi
}
labels+=(interpreted translated)
header[interpreted]=1
header[translated]=1
for i in "${!images[@]}"; do
  program[interpreted,$i]=$build/current/bench/interpreted_$i
  program[translated,$i]=$build/current/bench/translated_$i
done

for r in "${!refs[@]}"; do
  # Resolved once: a branch that moves during the run keeps its commit.
  refs[$r]=$(git rev-parse --verify "${refs[$r]}^{commit}")
done
for ref in "${refs[@]}"; do
  hash=$ref
  short=${hash:0:7}
  tree=$build/ref/$hash/src
  if [ ! -d "$tree" ]; then
    git worktree prune
    git worktree add --detach "$tree" "$hash" >/dev/null 2>&1
  fi
  known=0
  header_config "$tree" && known=1
  if grep -q GB_BENCHMARK_IMAGES "$tree/app/CMakeLists.txt"; then
    if [ "$known" = 1 ]; then
      # Image files take their CGB support from the header, as in this tree.
      sed -i 's/set(source IMAGE "\${image}" MOSSVALE_CONFIG)/set(source IMAGE "${image}")/' "$tree/app/CMakeLists.txt"
    fi
    ref_list=""
    for image in "${images[@]}"; do ref_list+="${ref_list:+;}$(ref_image "$tree" "$image")"; done
    build_variants "$tree" "$build/ref/$hash/build" "$ref_list"
    labels+=("$short-interpreted" "$short-translated")
    header[$short-interpreted]=$known
    header[$short-translated]=$known
    for i in "${!images[@]}"; do
      program[$short-interpreted,$i]=$build/ref/$hash/build/bench/interpreted_$i
      program[$short-translated,$i]=$build/ref/$hash/build/bench/translated_$i
    done
  else
    # Before the translator: one interpreter-only program per image.
    labels+=("$short-interpreted")
    header[$short-interpreted]=$known
    for i in "${!images[@]}"; do
      image_option=()
      [ "${images[$i]}" != test-cartridge ] && image_option=("-DGB_CARTRIDGE_IMAGE=$(ref_image "$tree" "${images[$i]}")")
      dir=$build/ref/$hash/build_$i
      cmake -S "$tree" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGB_BUILD_TESTS=OFF -DGB_TRANSLATION=OFF \
        "${image_option[@]}" >/dev/null
      cmake --build "$dir" -j "$jobs" --target mossvale >/dev/null
      program[$short-interpreted,$i]=$dir/mossvale
    done
  fi
done

# The models of every image, from its header byte 0x143: "dmg" unless it is
# for the CGB only, then "cgb" (CGB mode with bit 7 set) or "cgb-compat".
declare -A models=()
declare -A cgb_mode=()
for i in "${!images[@]}"; do
  case "${images[$i]}" in
    mossvale) file=$mossvale_image ;;
    test-cartridge) file=$test_cartridge_image ;;
    *) file=${images[$i]} ;;
  esac
  flag=$(od -An -tu1 -j 323 -N 1 "$file" | tr -d ' ')
  flag=${flag:-0}
  models[$i]=""
  [ $((flag & 0xC0)) -eq $((0xC0)) ] || models[$i]="dmg "
  if [ $((flag & 0x80)) -ne 0 ]; then
    models[$i]+="cgb"
    cgb_mode[$i]=1
  else
    models[$i]+="cgb-compat"
    cgb_mode[$i]=0
  fi
done
modes=(benchmark full)

# run_args MODE MODEL: the program's arguments.
run_args() {
  local model=${2%-compat}
  if [ "$1" = benchmark ]; then
    echo "--benchmark --limit-frames $frames --model $model"
  else
    echo "--headless --limit-frames $frames --model $model"
  fi
}
# measures LABEL IMAGE MODEL: whether that program runs the image on that
# model (a tree that cannot take CGB support from the header has no CGB mode).
measures() {
  [ -n "${program[$1,$2]:-}" ] || return 1
  [ "$3" != cgb ] || [ "${header[$1]}" = 1 ]
}
# fps PROGRAM MODE MODEL: frames per second of one run, or "-" when the run
# failed (reported on standard error).
fps() {
  local out start end status=0
  # Every run starts without the battery RAM that an earlier run saved.
  rm -f "$(dirname "$1")"/*.sav "$(dirname "$1")"/*.rtc
  out=$(mktemp)
  start=$EPOCHREALTIME
  # shellcheck disable=SC2046
  (cd "$build" && taskset -c "$cpu" "$1" $(run_args "$2" "$3") >/dev/null 2>"$out") || status=$?
  end=$EPOCHREALTIME
  if [ "$status" -ne 0 ] || ! grep -q "Reached frame limit $frames" "$out"; then
    echo "benchmark: $1 $(run_args "$2" "$3") failed (exit code $status)" >&2
    echo "-"
  elif [ "$2" = benchmark ]; then
    sed -n 's/.*\[BENCH\].* fps=\([0-9.]*\).*/\1/p' "$out" | tail -1
  else
    awk -v f="$frames" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", f / (b - a) }'
  fi
  rm -f "$out"
}
median() {  # values... ("-" when any run failed)
  printf '%s\n' "$@" | sort -g | awk '$1 == "-" { failed = 1 } { v[NR] = $1 }
    END { if (failed || NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
          else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() {  # numerator denominator
  awk -v a="$1" -v b="$2" 'BEGIN { if (a != "-" && b != "-" && b > 0) printf "%.2fx", a / b; else print "-" }'
}
# Instructions executed inside gb_run_cycles over the callgrind frames.
instructions() {  # program mode model
  local out args
  out=$(mktemp -d)
  args=$(run_args "$2" "$3")
  # shellcheck disable=SC2086
  (cd "$out" && valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" --collect-atstart=no \
     --toggle-collect='gb_run_cycles*' "$1" ${args/--limit-frames $frames/--limit-frames $callgrind_frames} \
     >/dev/null 2>&1)
  sed -n 's/^summary: *\([0-9]*\).*/\1/p;s/^totals: *\([0-9]*\).*/\1/p' "$out/cg.out" | tail -1
  rm -rf "$out"
}

echo "pinned to cpu $cpu; $frames frames per run, median of $runs runs; programs take turns"
declare -A samples=()
for ((run = 0; run < runs; ++run)); do
  for i in "${!images[@]}"; do
    for model in ${models[$i]}; do
      for mode in "${modes[@]}"; do
        for label in "${labels[@]}"; do
          measures "$label" "$i" "$model" || continue
          samples[$label,$i,$model,$mode]+=" $(fps "${program[$label,$i]}" "$mode" "$model")"
        done
      done
    done
  done
done

image_name() {  # index
  case "${images[$1]}" in
    mossvale|test-cartridge) echo "${images[$1]}" ;;
    *) basename "${images[$1]}" ;;
  esac
}
printf '\n%-18s %-10s %-9s %-20s %10s' "image" "model" "mode" "build" "fps"
for ref in "${refs[@]}"; do printf ' %11s' "vs ${ref:0:7}"; done
[ "$callgrind_frames" -gt 0 ] && printf ' %14s' "Ir/frame"
printf '\n'
for i in "${!images[@]}"; do
  for model in ${models[$i]}; do
    for mode in "${modes[@]}"; do
      declare -A med=()
      for label in "${labels[@]}"; do
        measures "$label" "$i" "$model" || { med[$label]="-"; continue; }
        # shellcheck disable=SC2086
        med[$label]=$(median ${samples[$label,$i,$model,$mode]})
      done
      for label in "${labels[@]}"; do
        [ -n "${program[$label,$i]:-}" ] || continue
        printf '%-18s %-10s %-9s %-20s %10s' "$(image_name "$i")" "$model" "$mode" "$label" "${med[$label]}"
        for ref in "${refs[@]}"; do
          short=${ref:0:7}
          base=${med[$short-interpreted]:--}
          case "$label" in
            *translated) [ -n "${med[$short-translated]:-}" ] && base=${med[$short-translated]} ;;
          esac
          if [[ "$label" == "$short"-* ]]; then printf ' %11s' ""; else printf ' %11s' "$(ratio "${med[$label]}" "$base")"; fi
        done
        if [ "$callgrind_frames" -gt 0 ]; then
          ir=-
          if measures "$label" "$i" "$model"; then ir=$(instructions "${program[$label,$i]}" "$mode" "$model"); fi
          printf ' %14s' "$(awk -v a="$ir" -v f="$callgrind_frames" 'BEGIN { if (a == "-" || a == "") print "-"; else printf "%.0f", a / f }')"
        fi
        printf '\n'
      done
      unset med
    done
  done
done
echo
echo "benchmark: the program's own figure (--benchmark); full: --headless with sound, the whole process timed."
echo "cgb: CGB mode; cgb-compat: a DMG cartridge on the CGB in compatibility mode. A translated program is compared"
echo "with the other commit's translated program where it has one, else with its interpreter-only program; every"
echo "fps figure is the median of its runs."
