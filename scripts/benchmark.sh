#!/usr/bin/env bash
# Frames per second of the interpreter-only and the translated program for
# chosen cartridge images, for the current tree and, side by side, for other
# commits: a benchmark, not a test.
#
#   scripts/benchmark.sh [--build-dir DIR] [--frames N] [--runs N] [--jobs N]
#                        [--cpu N] [--compare COMMIT]... [--callgrind N] [IMAGE...]
#
# IMAGE is a cartridge image file, "mossvale" (the cartridge program built
# from cartridge/) or "test-cartridge" (the project's own test cartridge).
# Without images: Mossvale, the test cartridge and, from the public test ROMs
# in tests/testroms, Blargg cpu_instrs and instr_timing and dmg-acid2. (A
# benchmark run presses no buttons: Mossvale shows its title and then its
# demonstration game.) Both programs of every image are built (or reused) in a Release
# build folder of their own (default build-bench) and each is run N times
# (--runs, default 5) with --benchmark --limit-frames N (default 3600),
# pinned to one core (--cpu, default the last one); all programs take turns,
# run after run, and the median of each counts.
#
# --compare COMMIT (repeatable) builds that commit in a git work tree of its
# own under DIR/ref/<hash> and measures its programs in the same turns, with
# their ratios to the current tree. A commit from before the translator has
# only its interpreter-only program (the cartridge program built with
# GB_TRANSLATION=OFF).
#
# --callgrind N also counts the instructions that the machine executes
# (everything inside gb_run_cycles) over N frames of every program under
# valgrind's callgrind: slow, but the same on a busy machine run after run.
set -euo pipefail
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
    -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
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
           "$roms/dmg-acid2/dmg-acid2.gb")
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

# Programs to measure: parallel lists of labels and paths, per image.
labels=()
declare -A program=()

# build_variants SOURCE BUILD LIST: the benchmark programs of a tree that has
# them, for the images of LIST.
build_variants() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGB_BUILD_TESTS=OFF "-DGB_BENCHMARK_IMAGES=$3" >/dev/null
  cmake --build "$2" -j "$jobs" --target "${targets[@]}" >/dev/null
}

build_variants "$root" "$build/current" "$list"
# What an older commit that cannot build Mossvale itself measures instead:
# the image that this tree built.
mossvale_image=$build/current/cartridge/mossvale.gb
# ref_image TREE IMAGE: the image word or file for that commit's build.
ref_image() {
  if [ "$2" = mossvale ] && ! grep -q '"mossvale"' "$1/app/CMakeLists.txt" 2>/dev/null; then
    echo "$mossvale_image"
  else
    echo "$2"
  fi
}
labels+=(interpreted translated)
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
  if grep -q GB_BENCHMARK_IMAGES "$tree/app/CMakeLists.txt"; then
    ref_list=""
    for image in "${images[@]}"; do ref_list+="${ref_list:+;}$(ref_image "$tree" "$image")"; done
    build_variants "$tree" "$build/ref/$hash/build" "$ref_list"
    labels+=("$short-interpreted" "$short-translated")
    for i in "${!images[@]}"; do
      program[$short-interpreted,$i]=$build/ref/$hash/build/bench/interpreted_$i
      program[$short-translated,$i]=$build/ref/$hash/build/bench/translated_$i
    done
  else
    # Before the translator: one interpreter-only program per image.
    labels+=("$short-interpreted")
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

fps() {  # program
  # Every run starts without the battery RAM that an earlier run saved.
  rm -f "$(dirname "$1")"/*.sav "$(dirname "$1")"/*.rtc
  (cd "$build" && taskset -c "$cpu" "$1" --benchmark --limit-frames "$frames" 2>&1) |
    sed -n 's/.*\[BENCH\].* fps=\([0-9.]*\).*/\1/p' | tail -1
}
median() {  # values...
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() {  # numerator denominator
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'
}
# Instructions executed inside gb_run_cycles over the callgrind frames.
instructions() {  # program
  local out
  out=$(mktemp -d)
  (cd "$out" && valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" --collect-atstart=no \
     --toggle-collect='gb_run_cycles*' "$1" --benchmark --limit-frames "$callgrind_frames" >/dev/null 2>&1)
  sed -n 's/^summary: *\([0-9]*\).*/\1/p;s/^totals: *\([0-9]*\).*/\1/p' "$out/cg.out" | tail -1
  rm -rf "$out"
}

echo "pinned to cpu $cpu; $frames frames per run, median of $runs runs; programs take turns"
declare -A samples=()
for ((run = 0; run < runs; ++run)); do
  for i in "${!images[@]}"; do
    for label in "${labels[@]}"; do
      [ -n "${program[$label,$i]:-}" ] || continue
      samples[$label,$i]+=" $(fps "${program[$label,$i]}")"
    done
  done
done

printf '\n%-26s %-26s %12s' "image" "program" "fps"
for ref in "${refs[@]}"; do printf ' %14s' "vs ${ref:0:7}"; done
[ "$callgrind_frames" -gt 0 ] && printf ' %16s' "Ir/frame"
printf '\n'
for i in "${!images[@]}"; do
  declare -A med=()
  for label in "${labels[@]}"; do
    [ -n "${program[$label,$i]:-}" ] || continue
    # shellcheck disable=SC2086
    med[$label]=$(median ${samples[$label,$i]})
  done
  for label in "${labels[@]}"; do
    [ -n "${program[$label,$i]:-}" ] || continue
    printf '%-26s %-26s %12s' "$(basename "${images[$i]}")" "$label" "${med[$label]}"
    for ref in "${refs[@]}"; do
      short=${ref:0:7}
      base=${med[$short-interpreted]:-0}
      case "$label" in
        *translated) [ -n "${med[$short-translated]:-}" ] && base=${med[$short-translated]} ;;
      esac
      if [[ "$label" == "$short"-* ]]; then printf ' %14s' ""; else printf ' %13sx' "$(ratio "${med[$label]}" "$base")"; fi
    done
    if [ "$callgrind_frames" -gt 0 ]; then
      ir=$(instructions "${program[$label,$i]}")
      printf ' %16s' "$(awk -v a="$ir" -v f="$callgrind_frames" 'BEGIN { printf "%.0f", a / f }')"
    fi
    printf '\n'
  done
  unset med
done
echo
echo "A translated program is compared with the other commit's translated program where it has one, else with its"
echo "interpreter-only program; every fps figure is the median of its runs."
