#!/usr/bin/env bash
# Frames per second of the interpreter-only and the translated program for
# chosen cartridge images, and their ratio: a benchmark, not a test.
#
#   scripts/benchmark.sh [--build-dir DIR] [--frames N] [--runs N] [--jobs N] [IMAGE...]
#
# IMAGE is a cartridge image file or "test-cartridge" (the project's own test
# cartridge). Without images: the test cartridge and, when the public test
# ROMs are beside the repository, Blargg cpu_instrs and instr_timing and
# dmg-acid2. Both programs of every image are built (or reused) in a Release
# build folder of their own (default build-bench) and each is run N times
# (--runs, default 3; the two programs take turns) with --benchmark
# --limit-frames N (default 3600); the best run counts, as the least disturbed
# by whatever else the machine does.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=build-bench
frames=3600
runs=3
jobs=3
images=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) images+=("$1"); shift ;;
  esac
done

if [ ${#images[@]} -eq 0 ]; then
  images=(test-cartridge)
  roms=""
  for dir in ../shared/testroms /work/shared/testroms; do
    [ -f "$dir/README.md" ] && { roms=$dir; break; }
  done
  if [ -n "$roms" ]; then
    images+=("$roms/blargg/cpu_instrs/cpu_instrs.gb" "$roms/blargg/instr_timing/instr_timing.gb"
             "$roms/dmg-acid2/dmg-acid2.gb")
  fi
fi

list=""
targets=()
for i in "${!images[@]}"; do
  image=${images[$i]}
  if [ "$image" != test-cartridge ]; then
    [ -f "$image" ] || { echo "benchmark: no cartridge image '$image'" >&2; exit 1; }
    image=$(realpath "$image")
  fi
  list+="${list:+;}$image"
  targets+=("interpreted_$i" "translated_$i")
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGB_BUILD_TESTS=OFF "-DGB_BENCHMARK_IMAGES=$list" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

fps() {  # program
  "$1" --benchmark --limit-frames "$frames" 2>&1 | sed -n 's/.*\[BENCH\].* fps=\([0-9.]*\).*/\1/p' | tail -1
}
best() {  # current candidate
  awk -v a="$1" -v b="$2" 'BEGIN { print (b + 0 > a + 0) ? b : a }'
}

printf '%-40s %14s %14s %8s\n' "image ($frames frames, best of $runs)" "interpreted" "translated" "ratio"
for i in "${!images[@]}"; do
  interpreted=0
  translated=0
  for ((run = 0; run < runs; ++run)); do
    interpreted=$(best "$interpreted" "$(fps "$build/bench/interpreted_$i")")
    translated=$(best "$translated" "$(fps "$build/bench/translated_$i")")
  done
  ratio=$(awk -v a="$interpreted" -v b="$translated" 'BEGIN { if (a > 0) printf "%.2f", b / a; else print "-" }')
  printf '%-40s %10s fps %10s fps %7sx\n' "$(basename "${images[$i]}")" "$interpreted" "$translated" "$ratio"
done
