#!/usr/bin/env bash
# Records the golden digests of the identity guard (tests/identity) from a
# baseline build: the digests of every run that the tests labelled "identity"
# make, merged into tests/identity/goldens.tsv of this tree.
#
#   scripts/identity.sh [--build-dir DIR] [--jobs N] [--baseline COMMIT] [--replace]
#
# --baseline COMMIT builds that commit in a git work tree of its own under
# DIR/ref/<hash> (default DIR build-identity), with this tree's
# tests/identity added to it (and tests/roms/rom_model.h, the suite's set-up
# of a test ROM's model, when the commit is older than that file), and
# records there: the baseline is the commit before the changes that must not
# change what the machine does (for the speed work, main as it was before
# that work was merged into it). The
# baseline builds its own cartridge images (the test cartridge and Mossvale);
# their digests key the goldens, so a cartridge whose source changed since
# has no goldens and its identity tests fail until they are recorded again.
# A baseline from before Mossvale records no Mossvale runs. Without
# --baseline the digests come from this tree itself (after a deliberate
# change of behaviour).
#
# The digests of runs that the goldens do not have yet are added; every run
# that has one must give it again, byte for byte, or nothing is written (the
# test-ROM goldens are never recorded again). --replace writes the file anew
# from this recording alone, for a deliberate change of what the machine
# does; it also drops the lines of runs that no test makes any more.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

build=build-identity
jobs=3
baseline=""
replace=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --replace) replace=1; shift ;;
    -h|--help) sed -n '2,27p' "$0"; exit 0 ;;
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
  [ -f "$tree/tests/roms/rom_model.h" ] || cp "$root/tests/roms/rom_model.h" "$tree/tests/roms/rom_model.h"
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
goldens=$root/tests/identity/goldens.tsv
recorded=$record/recorded.all
cat "$record"/*.tsv | LC_ALL=C sort >"$recorded"
column_header="# image	build	run	artifact	sha256"
if [ "$replace" = 1 ] || [ ! -f "$goldens" ]; then
  {
    echo "# Golden digests of the identity guard, recorded by scripts/identity.sh from $origin."
    echo "$column_header"
    cat "$recorded"
  } >"$goldens"
  echo "identity: $(grep -vc '^#' "$goldens") digests from $origin in tests/identity/goldens.tsv"
  exit 0
fi

# Merge: a line is the run's key (everything before the last tab) and its digest.
changed=$(awk -F'\t' -v OFS='\t' '
  function key() { k = $1; for (i = 2; i < NF; ++i) k = k OFS $i; return k }
  NR == FNR { if ($0 !~ /^#/ && NF > 1) old[key()] = $NF; next }
  (key() in old) && old[key()] != $NF { print "  " key() ": " old[key()] " -> " $NF }' "$goldens" "$recorded")
if [ -n "$changed" ]; then
  echo "identity: $origin does not give the golden digests of these runs; nothing written:" >&2
  echo "$changed" >&2
  echo "identity: --replace writes the file anew, for a deliberate change of behaviour" >&2
  exit 1
fi
added=$(awk -F'\t' -v OFS='\t' '
  function key() { k = $1; for (i = 2; i < NF; ++i) k = k OFS $i; return k }
  NR == FNR { if ($0 !~ /^#/ && NF > 1) old[key()] = 1; next }
  !(key() in old)' "$goldens" "$recorded")
kept=$(grep -vc '^#' "$goldens" || true)
if [ -z "$added" ]; then
  echo "identity: every one of the $(wc -l <"$recorded") digests from $origin equals its golden; nothing added"
  exit 0
fi
count=$(printf '%s\n' "$added" | wc -l)
{
  grep '^#' "$goldens" | grep -vxF "$column_header" || true
  echo "# $count digests added by scripts/identity.sh from $origin, which gave every earlier digest that it recorded again."
  echo "$column_header"
  { grep -v '^#' "$goldens" || true; printf '%s\n' "$added"; } | LC_ALL=C sort
} >"$goldens.tmp"
mv "$goldens.tmp" "$goldens"
echo "identity: $count digests from $origin added to tests/identity/goldens.tsv beside the $kept it had"
