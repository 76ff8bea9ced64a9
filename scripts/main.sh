#!/bin/sh
# The main job: build everything, create the default simulated board and show
# its identity as the library reads it inside the board.
# Run from anywhere, as root, on Debian 12.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
board=${VEXA_BOARD:-$top/board}

"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"

rm -rf "$board"
"$top/build/sim/boardsim" create "$board"
echo "board created in $board"
"$top/build/sim/boardsim" show "$board"
