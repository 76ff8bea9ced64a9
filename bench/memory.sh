#!/bin/sh
# The largest resident set of each program on its main job, each run in a
# fresh simulated board: the updater installing an update (on the FIS flash
# and on the alternate flash, which it formats and partitions anew),
# disktune tuning five arrays, eventsetting loading and applying the
# notification settings as a CGI program. zonelist's figures come from
# bench_zonelist (20 and 2,000 zones). Prints one "Peak memory" block.
# Usage: bench/memory.sh [BUILD_DIR]   (default: build)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
boardsim="$build/sim/boardsim"
peak="$build/bench/peak_memory"
boards=$(mktemp -d /tmp/bench-memory.XXXXXX)
trap 'rm -rf "$boards"' EXIT

echo
echo "Peak memory of each program on its main job (maximum resident set)"

"$boardsim" create "$boards/fis" >/dev/null
"$boardsim" package "$boards/fis" --build 901 --image zImage:0x210000 >/dev/null
"$boardsim" run "$boards/fis" --bind "$build" -- /bin/sh -c \
    'exec "$1" "updater: an update of the FIS flash" /volume1/upd@te/updater 2>/dev/null' update "$peak"

"$boardsim" create "$boards/alt" --kind alternate >/dev/null
"$boardsim" package "$boards/alt" --build 901 --image zImage:0x210000 >/dev/null
"$boardsim" run "$boards/alt" --bind "$build" -- /bin/sh -c \
    'exec "$1" "updater: an update of the alternate flash" /volume1/upd@te/updater 2>/dev/null' update "$peak"

"$boardsim" create "$boards/tune" \
    --md-array md0:raid1:clean:0:sda1,sdb1 --md-array md1:raid1:clean:0:sda2,sdb2 \
    --md-array md2:raid5:clean:64:sda3,sdb3,sdc3 --md-array md3:raid6:active:128:sda4,sdb4,sdc4,sdd4 \
    --md-array md4:raid0:clean:512:sde1,sdf1 >/dev/null
"$boardsim" run "$boards/tune" --bind "$build" -- \
    "$peak" "disktune: five arrays" "$build/disktune/disktune"

"$boardsim" create "$boards/cgi" >/dev/null
"$boardsim" run "$boards/cgi" --bind "$build" -- /bin/sh -c '
    peak=$1 cgi=$2 host=nas.example:5000
    env -i REQUEST_METHOD=GET REMOTE_USER=admin HTTP_HOST=$host \
        "$peak" "eventsetting: loading the settings (GET)" "$cgi"
    body="mail_opt=2&smtp=mail.example&port=25&pri_email=ops%40example.com&auth=on&user=ops&pswd=mail-pass"
    printf "%s" "$body" | env -i REQUEST_METHOD=POST REMOTE_USER=admin HTTP_HOST=$host \
        HTTP_ORIGIN=http://$host CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} \
        "$peak" "eventsetting: applying new settings (POST)" "$cgi"
' cgi "$peak" "$build/eventsetting/eventsetting"
