#!/bin/sh
# The main job: build everything, create the default simulated board, show
# its identity as the library reads it inside the board, then install a newer
# update package on it with the real updater while drawing its progress the
# way the web interface shows it.
# Run from anywhere, as root, on Debian 12.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
board=${VEXA_BOARD:-$top/board}
boardsim="$top/build/sim/boardsim"

"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"

rm -rf "$board"
"$boardsim" create "$board"
echo "== the board ($board)"
"$boardsim" show "$board"

echo "== update package: build 901 in /volume1/upd@te"
"$boardsim" package "$board" --build 901

echo "== running the updater"
status=0
"$boardsim" run "$board" --watch -- /volume1/upd@te/updater || status=$?
echo "updater exit status: $status"
echo "== the board after the update"
"$boardsim" show "$board"
echo "== update log"
cat "$board/var/log/vexaupdate.log"
exit "$status"
