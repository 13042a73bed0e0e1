#!/usr/bin/env bash
# The full lock-step set: every translated test-ROM program of
# tests/lockstep run by the differential tester to the end of its test or
# 2,000,000 steps, with the memories compared (CTest label lockstep-full).
# The normal test run has only the shorter set (label lockstep).
#
#   scripts/lockstep.sh [--build-dir DIR] [--jobs N]
#
# Builds a Release build folder of its own (default build-lockstep) with
# -DGB_LOCKSTEP_FULL=ON, then runs the set.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=build-lockstep
jobs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGB_LOCKSTEP_FULL=ON
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" -L lockstep-full
