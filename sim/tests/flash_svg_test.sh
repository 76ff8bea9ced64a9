#!/bin/sh
# `boardsim flash --svg`: the picture of a board's flash after an update,
# with the layout before beside it. Every partition is drawn to scale
# (height proportional to its size, in the order of the addresses) and
# coloured by what it holds.
#   flash_svg_test.sh BOARDSIM
set -u
boardsim=$1
work=$(mktemp -d /tmp/flash-svg-test.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

check() { # DESCRIPTION EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        failures=$((failures + 1))
        printf 'FAIL: %s\n  expected: [%s]\n  actual:   [%s]\n' "$1" "$2" "$3"
    fi
}

"$boardsim" create "$work/board" >/dev/null || exit 1
"$boardsim" package "$work/board" --build 950 >/dev/null || exit 1
"$boardsim" flash "$work/board" --save "$work/before" --svg "$work/before.svg" >/dev/null
check "a picture of the flash as made" 0 $?
# Written partially (the board's device files, from the host): zImage gets
# the package's image, AllLib.tgz is damaged.
dd if="$work/board/volume1/upd@te/zImage" of="$work/board/dev/mtd1" conv=notrunc 2>/dev/null
printf x | dd of="$work/board/dev/mtd3" conv=notrunc 2>/dev/null
"$boardsim" flash "$work/board" --package /volume1/upd@te --diff "$work/before" --svg "$work/after.svg" >/dev/null
check "a picture with the package and the layout before" 0 $?

svg=$work/after.svg
check "a document of its own" "<svg" "$(head -c 4 "$svg")"
check "two layouts side by side" "before ($work/before)|now" \
    "$(sed -n 's/.*font-size="13">\([^<]*\)<\/text>/\1/p' "$svg" | paste -sd '|')"
# The caption of each partition in the layout now (the second half).
captions=$(sed -n 's/.*<tspan font-weight="bold">\/dev\/mtd\([0-9]\) \([^<]*\)<\/tspan> \([^<]*\)<\/text>/\1 \2: \3/p' "$svg")
check "what each partition holds, before and now" \
"0 RedBoot: old image
1 zImage: old image
2 rd.gz: old image
3 AllLib.tgz: old image
4 vendor: old image
5 vexacfg: old image
6 RedBoot Config: old image
7 FIS Directory: FIS directory
0 RedBoot: old image
1 zImage: package image
2 rd.gz: old image
3 AllLib.tgz: neither image
4 vendor: old image
5 vexacfg: old image
6 RedBoot Config: old image
7 FIS Directory: FIS directory" "$captions"
# To scale: the default flash is 16 MiB drawn 640 units high from y=60,
# so rd.gz (5 MiB at 0xFF240000) starts at 60+640*2.25/16 and is 200 high.
check "rd.gz to scale" 'y="150.0" width="120.0" height="200.0"' \
    "$(grep -A1 '<title>rd.gz:' "$svg" | sed -n '2s/.* \(y="[^"]*" width="[^"]*" height="[^"]*"\).*/\1/p' | tail -n 1)"
check "a label with its address, size and data length" 1 \
    "$(grep -c '0xFF240000, size 5 MiB, data 4795.5 KiB, locked' "$svg")"
# The alternate flash: its partitions one after the other from the start
# of the flash, AllLib.tgz damaged.
"$boardsim" create "$work/alternate" --kind alternate >/dev/null || exit 1
printf x | dd of="$work/alternate/dev/mtd3" conv=notrunc 2>/dev/null
"$boardsim" flash "$work/alternate" --svg "$work/alternate.svg" >/dev/null
check "a picture of the alternate flash" 0 $?
svg=$work/alternate.svg
check "the alternate flash's span" 1 "$(grep -c '>flash 0x00000000..0x00F1BFFF (15472.0 KiB)<' "$svg")"
check "what each partition of the alternate flash holds" \
"0 RedBoot: old image
1 zImage: old image
2 rd.gz: old image
3 AllLib.tgz: neither image
4 vendor: old image
5 vexacfg: old image
6 RedBoot Config: old image
7 FIS Directory: old image" \
    "$(sed -n 's/.*<tspan font-weight="bold">\/dev\/mtd\([0-9]\) \([^<]*\)<\/tspan> \([^<]*\)<\/text>/\1 \2: \3/p' "$svg")"
"$boardsim" flash "$work/board" --svg >/dev/null 2>&1
check "--svg without a file is refused" 2 $?

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "flash_svg_test: all passed"
