#!/bin/sh
# The main job: build everything, create the default simulated board and show
# its identity as the library reads it inside the board, build an update
# package newer than the board with its flash images, and install it with the
# real updater while drawing its progress the way the web interface shows it.
# The package's zImage is one erase block larger than the board's partition,
# so the plan takes a block from the partition with the most to spare and
# moves the partitions between them. The flash is shown before and after:
# which partitions were written, which moved or grew, which were left alone.
# The same package then updates a board with the alternate flash, whose
# driver counts the flash in units of 16 KiB: the larger zImage makes the
# updater format that flash and make its partitions anew, writing every one
# (the package's image, or the old partition from the backup); its flash is
# shown before and after too.
# In a board with 500 generated accounts, an account is created and renamed,
# and another renamed, through VEXAUserSet: each account file, the groups and
# the Samba configuration are shown before and after.
# Then disktune tunes a second board with two system mirrors and three data
# arrays, and its /sys/block files are shown before and after, file by file.
# Then the notification settings handler runs once as a CGI program: a load,
# and an apply that sends a test mail to the board's SMTP sink, with what the
# sink received.
# Then zonelist lists the zones of the board's small simulated AppleTalk
# network: this node's ZIP responder with Mac Roman names, and node 1.2 with
# Mac Japanese names.
# Run from anywhere, as root, on Debian 12.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
board=${VEXA_BOARD:-$top/board}
boardsim="$top/build/sim/boardsim"

"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"

# The flash snapshots are named for what they are (the views name them).
snapshot=$board-flash-before-update
alt_snapshot=$board-alternate-flash-before-update
sys_before=$(mktemp)
sys_after=$(mktemp)
accounts_before=$(mktemp -d)
trap 'rm -f "$sys_before" "$sys_after"; rm -rf "$accounts_before"' EXIT

rm -rf "$board" "$snapshot" "$alt_snapshot"
"$boardsim" create "$board"
echo "== the board ($board)"
"$boardsim" show "$board"

echo "== a board with 500 generated accounts, 50 groups and 20 shares, read through the account databases"
accounts_board="$board-accounts"
rm -rf "$accounts_board"
"$boardsim" create "$accounts_board" --accounts 500:50:20
"$boardsim" show "$accounts_board"
echo "== in that board: create the account newbie, rename it to newcomer, rename user7 to walter (accountset, through VEXAUserSet)"
account_files="etc/passwd etc/shadow etc/vexauser.conf usr/vexa/etc/private/smbpasswd etc/group usr/vexa/etc/smb.conf"
for f in $account_files; do
    mkdir -p "$accounts_before/$(dirname "$f")"
    cp "$accounts_board/$f" "$accounts_before/$f"
done
accountset="$top/build/sim/programs/accountset"
"$boardsim" run "$accounts_board" --bind "$top/build" -- "$accountset" newbie 'demo-Passw0rd'
"$boardsim" run "$accounts_board" --bind "$top/build" -- "$accountset" -r newbie newcomer
"$boardsim" run "$accounts_board" --bind "$top/build" -- "$accountset" -r user7 walter
echo "== each file that changed, before (-) and after (+), the lines that name these accounts"
for f in $account_files; do
    diff -U0 --label "/$f before" --label "/$f after" "$accounts_before/$f" "$accounts_board/$f" |
        grep -E '^(---|\+\+\+) |^[-+].*(newbie|newcomer|user7([^0-9]|$)|walter|_@UID__INDEX@_)' || true
done
rm -rf "$accounts_board"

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
"$boardsim" flash "$board" --package /volume1/upd@te --diff "$snapshot" --svg "$board-flash.svg"
echo "(the picture: $board-flash.svg)"

echo "== update log"
cat "$board/var/log/vexaupdate.log"

alt="$board-alternate"
rm -rf "$alt"
"$boardsim" create "$alt" --kind alternate
"$boardsim" package "$alt" --build 901 --image zImage:0x210000 >/dev/null
echo "== a board with the alternate flash ($alt): its flash before the update"
"$boardsim" flash "$alt" --package /volume1/upd@te --save "$alt_snapshot"
echo "== running the updater on it (zImage needs 4 more units: the flash is formatted and re-partitioned)"
alt_status=0
"$boardsim" run "$alt" --watch -- /bin/sh -c 'exec /volume1/upd@te/updater 2>/var/log/updater.stderr' ||
    alt_status=$?
echo "updater exit status: $alt_status"
"$boardsim" watch "$alt" --once
echo "== the alternate flash after the update"
"$boardsim" flash "$alt" --package /volume1/upd@te --diff "$alt_snapshot" --svg "$alt-flash.svg"
echo "(the picture: $alt-flash.svg)"
[ "$alt_status" -eq 0 ] || status=$alt_status

tune_board="$board-disktune"
rm -rf "$tune_board"
"$boardsim" create "$tune_board" \
    --md-array md0:raid1:clean:0:sda1,sdb1 --md-array md1:raid1:clean:0:sda2,sdb2 \
    --md-array md2:raid5:clean:64:sda3,sdb3,sdc3 --md-array md3:raid6:active:128:sda4,sdb4,sdc4,sdd4 \
    --md-array md4:raid0:clean:512:sde1,sdf1 --disk sdd:1024:512
echo "== disktune on a board with md0 and md1 (system mirrors), md2 (RAID 5, 3 x 64 KiB chunks),"
echo "   md3 (RAID 6, 4 x 128 KiB), md4 (RAID 0, 2 x 512 KiB); sdd already reads 1 MiB ahead"
(cd "$tune_board" && grep -r . sys/block | sort) >"$sys_before"
tune_status=0
"$boardsim" run "$tune_board" --bind "$top/build" -- "$top/build/disktune/disktune" || tune_status=$?
echo "disktune exit status: $tune_status"
(cd "$tune_board" && grep -r . sys/block | sort) >"$sys_after"
echo "== /sys/block files disktune changed (before -> after; the others were left alone)"
awk -F: 'NR == FNR { before[$1] = $2; next }
         before[$1] != $2 { printf "  /%-38s %6s -> %s\n", $1, before[$1], $2 }' "$sys_before" "$sys_after"

echo "== eventsetting: the notification settings handler, run once as a CGI program in the board"
"$boardsim" run "$board" --bind "$top" --bind "$top/build" -- "$top/eventsetting/demo.sh" "$top/build"

# The same update on a second board, cut short by a power cut in the middle
# of the writes, then started again: it keeps the backup of the old
# partitions and finishes the update.
cut="$board-powercut"
rm -rf "$cut"
"$boardsim" create "$cut"
"$boardsim" package "$cut" --build 901 --image zImage:0x210000 >/dev/null
echo 'fault.kill=progress 30' >>"$cut/.boardsim/state"
echo "== an update cut short ($cut)"
"$boardsim" run "$cut" -- /bin/sh -c 'exec /volume1/upd@te/updater 2>/dev/null' || echo "updater killed: $?"
"$boardsim" reboot "$cut"
"$boardsim" flash "$cut" --package /volume1/upd@te | tail -n 1
echo "== started again"
resumed=0
"$boardsim" run "$cut" -- /bin/sh -c 'exec /volume1/upd@te/updater 2>/dev/null' || resumed=$?
echo "updater exit status: $resumed"
"$boardsim" flash "$cut" --package /volume1/upd@te | tail -n 1
[ "$resumed" -eq 0 ] || status=$resumed

# An update from a board installed years ago at build 420: the migration
# steps its build selects before flashing and after it, then what each of
# them changed in its files.
old="$board-old420"
rm -rf "$old"
"$boardsim" create "$old" --old-install 420
"$boardsim" package "$old" --build 901 >/dev/null
echo "== the migrations an update from build 420 selects ($old)"
"$boardsim" migrations "$old" --save "$old.migrations"
old_status=0
"$boardsim" run "$old" -- /bin/sh -c 'exec /volume1/upd@te/updater 2>/dev/null' || old_status=$?
echo "updater exit status: $old_status"
echo "== what each migration changed"
"$boardsim" migrations "$old" --diff "$old.migrations" | grep -v '  no   '
echo "== the database tools, the indexer and the start script the update called"
cat "$old/.boardsim/commands"
[ "$old_status" -eq 0 ] || status=$old_status

echo "== AppleTalk zones of the board's network (zonelist, zonelist -l, zonelist -m)"
"$boardsim" run "$board" --bind "$top/build" -- /bin/sh -c '
    build=$1
    rm -f /tmp/zip.ready /tmp/zip2.ready
    "$build/sim/peers/zipresponder" --ready /tmp/zip.ready --local "Caf$(printf "\216") Paris" \
        --local Lab --my-zone Lab "Caf$(printf "\216") Paris" Lab "Z$(printf "\237")rich" Archive &
    roman=$!
    "$build/sim/peers/zipresponder" --ready /tmp/zip2.ready --node 1.2 \
        "$(printf "\223\214\213\236")" "$(printf "\221\345\215\343")" &
    japanese=$!
    while [ ! -e /tmp/zip.ready ] || [ ! -e /tmp/zip2.ready ]; do sleep 0.1; done
    export ATALK_UNIX_CHARSET=UTF8
    echo "-- zonelist"; "$build/zonelist/zonelist"
    echo "-- zonelist -l"; "$build/zonelist/zonelist" -l
    echo "-- zonelist -m"; "$build/zonelist/zonelist" -m
    echo "-- ATALK_MAC_CHARSET=jpn zonelist 1.2"; ATALK_MAC_CHARSET=jpn "$build/zonelist/zonelist" 1.2
    kill "$roman" "$japanese"
' zones "$top/build"
exit "$status"
