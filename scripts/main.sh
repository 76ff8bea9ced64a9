#!/bin/sh
# The main job: build everything, create the default simulated board and show
# its identity as the library reads it inside the board, build an update
# package newer than the board with its flash images, and install it with the
# real updater while drawing its progress the way the web interface shows it.
# The package's zImage is one erase block larger than the board's partition,
# so the plan takes a block from the partition with the most to spare and
# moves the partitions between them. The flash is shown before and after:
# which partitions were written, which moved or grew, which were left alone.
# Run from anywhere, as root, on Debian 12.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
board=${VEXA_BOARD:-$top/board}
boardsim="$top/build/sim/boardsim"

"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"

snapshot=$(mktemp)
trap 'rm -f "$snapshot"' EXIT

rm -rf "$board"
"$boardsim" create "$board"
echo "== the board ($board)"
"$boardsim" show "$board"

echo "== update package: build 901 with flash images in /volume1/upd@te"
"$boardsim" package "$board" --build 901 --image zImage:0x210000

echo "== the flash before the update"
"$boardsim" flash "$board" --package /volume1/upd@te --save "$snapshot"

echo "== running the updater"
# The programs the updater runs (dd for the backup) report on standard
# error; that goes to a file of the board so that the progress stays legible.
status=0
"$boardsim" run "$board" --watch -- /bin/sh -c 'exec /volume1/upd@te/updater 2>/var/log/updater.stderr' ||
    status=$?
echo "== the result"
echo "updater exit status: $status"
"$boardsim" watch "$board" --once

echo "== the flash after the update"
"$boardsim" flash "$board" --package /volume1/upd@te --diff "$snapshot"

echo "== update log"
cat "$board/var/log/vexaupdate.log"
exit "$status"
