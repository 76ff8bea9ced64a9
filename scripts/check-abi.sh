#!/bin/sh
# The public ABI of libvexa against its baseline in the tree, with Debian's
# ABI tools (abigail-tools):
#   scripts/check-abi.sh [BUILD_DIR]            check (the test command runs it)
#   scripts/check-abi.sh --update [BUILD_DIR]   write the baseline anew
# The baseline, sdk/abi/libvexa.abi, is abidw's description of the built
# library's exported functions and variables and of every type they reach
# (from the debug information, restricted to the types of the public
# headers in sdk/include). Any difference fails the check: a compatible one
# (a function added) is taken by updating the baseline in the same commit;
# an incompatible one (a function removed, a type or a signature changed)
# also needs the soname's major version raised (project(vexa VERSION ...)
# in CMakeLists.txt), so that programs built against the old library are
# not run with the new one.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
update=no
if [ "${1:-}" = "--update" ]; then
    update=yes
    shift
fi
build=$(cd "${1:-$top/build}" && pwd)
baseline=$top/sdk/abi/libvexa.abi
library=$(readlink -f "$build/sdk/libvexa.so")
work=$(mktemp -d /tmp/vexa-abi.XXXXXX)
trap 'rm -rf "$work"' EXIT

abidw --no-corpus-path --no-show-locs --no-comp-dir-path --type-id-style hash \
    --headers-dir "$top/sdk/include" --drop-private-types \
    --out-file "$work/libvexa.abi" "$library"
if [ "$update" = yes ]; then
    mkdir -p "$(dirname "$baseline")"
    mv "$work/libvexa.abi" "$baseline"
    echo "check-abi: baseline written: $baseline"
    exit 0
fi
[ -e "$baseline" ] || { echo "check-abi: no baseline at $baseline" >&2; exit 1; }

status=0
abidiff --no-show-locs "$baseline" "$work/libvexa.abi" >"$work/report" || status=$?
# abidiff's status is a bit mask: 1 error, 2 usage, 4 ABI change, 8 incompatible change.
if [ "$status" -eq 0 ]; then
    echo "-- libvexa ABI: as the baseline ($(grep -c '<elf-symbol ' "$baseline") symbols)"
    exit 0
fi
cat "$work/report" >&2
if [ $((status & 3)) -ne 0 ]; then
    echo "check-abi: abidiff failed (status $status)" >&2
elif [ $((status & 8)) -ne 0 ]; then
    echo "check-abi: the public ABI of libvexa changed incompatibly: raise the soname's major version," \
         "then run scripts/check-abi.sh --update" >&2
else
    echo "check-abi: the public ABI of libvexa grew: run scripts/check-abi.sh --update and commit the baseline" >&2
fi
exit 1
