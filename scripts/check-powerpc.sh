#!/bin/sh
# Compiles every source file of the programs and the libraries for the
# board, a 32-bit big-endian PowerPC, with Debian's cross compiler and the
# project's warnings as errors; the static assertions of the 32-bit sizes
# fire in this build. Nothing is linked (Debian has no PowerPC libraries).
#   scripts/check-powerpc.sh [BUILD_DIR]     (default: build; configured if needed)
# As root, on Debian 12.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
"$top/scripts/setup.sh" g++-powerpc-linux-gnu
if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DVEXA_WERROR=ON >/dev/null
fi
exec python3 "$top/scripts/check_powerpc.py" "$top" "$build"
