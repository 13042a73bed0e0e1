#!/usr/bin/env bash
# Records the golden digests of the identity guard (tests/identity) from a
# baseline build: the digests of every run that the tests labelled "identity"
# make, written to tests/identity/goldens.tsv of this tree.
#
#   scripts/identity.sh [--build-dir DIR] [--jobs N] [--baseline COMMIT]
#
# --baseline COMMIT builds that commit in a git work tree of its own under
# DIR/ref/<hash> (default DIR build-identity), with this tree's
# tests/identity added to it, and records there: the baseline is the commit
# before the changes that must not change what the machine does (for the
# speed work, main as it was before that work was merged into it). The
# baseline builds its own cartridge images (the test cartridge and Mossvale);
# their digests key the goldens, so a cartridge whose source changed since
# has no goldens and its identity tests fail until they are recorded again.
# A baseline from before Mossvale records no Mossvale runs. Without
# --baseline the digests come from this tree itself (after a deliberate
# change of behaviour).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

build=build-identity
jobs=3
baseline=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "identity: unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$build"
build=$(realpath "$build")

if [ -n "$baseline" ]; then
  hash=$(git rev-parse --verify "$baseline^{commit}")
  tree=$build/ref/$hash/src
  if [ ! -d "$tree" ]; then
    git worktree prune
    git worktree add --detach "$tree" "$hash" >/dev/null 2>&1
  fi
  rm -rf "$tree/tests/identity"
  cp -r "$root/tests/identity" "$tree/tests/identity"
  grep -q "identity" "$tree/tests/CMakeLists.txt" || echo "add_subdirectory(identity)" >>"$tree/tests/CMakeLists.txt"
  dir=$build/ref/$hash/build
  # A commit from before the test ROMs came into the repository reads them
  # from this tree.
  cmake -S "$tree" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DGB_TESTROM_DIR=$root/tests/testroms" >/dev/null
  origin="commit $hash"
else
  dir=$build/current
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  origin="this tree ($(git rev-parse HEAD) and its changes)"
fi
cmake --build "$dir" -j "$jobs" >/dev/null

record=$(mktemp -d)
trap 'rm -rf "$record"' EXIT
(cd "$dir" && GB_IDENTITY_RECORD=$record ctest -L identity -j "$jobs" --output-on-failure >/dev/null) || {
  echo "identity: recording failed; see $dir/Testing/Temporary/LastTest.log" >&2
  exit 1
}
{
  echo "# Golden digests of the identity guard, recorded by scripts/identity.sh from $origin."
  echo "# image	build	run	artifact	sha256"
  cat "$record"/*.tsv | LC_ALL=C sort
} >"$root/tests/identity/goldens.tsv"
echo "identity: $(grep -vc '^#' "$root/tests/identity/goldens.tsv") digests from $origin in tests/identity/goldens.tsv"
