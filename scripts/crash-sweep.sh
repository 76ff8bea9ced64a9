#!/bin/sh
# The crash sweep: every change of a scenario cut at every step, by a kill
# or (--power) a power cut, then the recovery and the invariants
# (doc/crash-sweep.md). Usage:
#   scripts/crash-sweep.sh SCENARIO|all [--every N] [--power] [--build DIR]
#                          [--from K] [--to K] [--keep] [--verbose]
# The build folder defaults to ./build of the clone this script is in.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
case " $* " in
*" --build "*) exec python3 -u "$top/tests/crash/sweep.py" "$@" ;;
*) exec python3 -u "$top/tests/crash/sweep.py" --build "$top/build" "$@" ;;
esac
