#!/bin/sh
# boardsim's command line, run from the host. Every board lives in a
# temporary directory of this test; commands inside the boards only touch
# the boards.
#   boardsim_command_test.sh BOARDSIM BUILD_DIR MKPACKAGE
set -u
boardsim=$1
build=$2
mkpackage=$3
updater=$build/updater/updater
work=$(mktemp -d /tmp/boardsim-command-test.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

check() { # DESCRIPTION EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL: %s\n  expected: [%s]\n  actual:   [%s]\n' "$1" "$2" "$3"
    fi
}

# Exit status of the command, also of a killed one; the run's own output.
"$boardsim" create "$work/board" || exit 1
"$boardsim" run "$work/board" -- /bin/sh -c 'exit 3'
check "exit status passes through" 3 $?
"$boardsim" run "$work/board" -- /bin/sh -c 'kill -9 $$'
check "a killed command gives 128+signal" 137 $?
out=$("$boardsim" run "$work/board" -- /bin/sh -c 'echo out; cat /etc/vexainfo.conf')
check "output and the board's files" "out
unique=\"quillmar_powerpc_k310+_1hd\"
supportraid=\"yes\"" "$out"

# What a command leaves in the board stays in the board root.
"$boardsim" run "$work/board" -- /bin/sh -c 'echo kept > /volume1/file; logger -p user.crit -t cli "from the board"'
check "files written inside land in the board root" kept "$(cat "$work/board/volume1/file")"
check "the system log is recorded in the board root" "10	cli	from the board" "$(cat "$work/board/.boardsim/syslog")"
# The sink understands every form a local client sends.
"$boardsim" run "$work/board" -- /bin/sh -c '
    logger --rfc5424 -p user.warning -t r5 "plain"
    logger --rfc5424 --sd-id zoo@123 --sd-param "tiger=\"hun\\]gry\"" -p local0.info -t r5 "with data"
    logger --rfc3164 -t r3 "network form"
    logger -i -t withpid "pid: and colon"'
check "records of the other message forms" "10	cli	from the board
12	r5	plain
134	r5	with data
13	r3	network form
13	withpid	pid: and colon" "$(cat "$work/board/.boardsim/syslog")"

# The working directory is kept inside bound paths only; binds are read-only.
mkdir -p "$work/tree/sub"
out=$(cd "$work/tree/sub" && "$boardsim" run "$work/board" --bind "$work/tree" -- /bin/sh -c 'pwd; touch x 2>/dev/null || echo read-only')
check "cwd inside a bound path, bound read-only" "$work/tree/sub
read-only" "$out"
out=$(cd "$work/tree" && "$boardsim" run "$work/board" -- /bin/pwd)
check "cwd outside bound paths is /" "/" "$out"
# A writable bind (test output) inside a read-only one.
mkdir -p "$work/tree/out"
"$boardsim" run "$work/board" --bind "$work/tree" --bind-rw "$work/tree/out" -- \
    /bin/sh -c "echo kept >'$work/tree/out/file'; touch '$work/tree/x' 2>/dev/null || echo read-only" >"$work/rw.out"
check "--bind-rw is writable, the rest stays read-only" "kept read-only" \
    "$(cat "$work/tree/out/file" 2>/dev/null) $(cat "$work/rw.out")"

# Refusals.
"$boardsim" create "$work/board" 2>/dev/null
check "create refuses a non-empty directory" 1 $?
"$boardsim" create "$work/bad" --kind tiny 2>/dev/null
check "create refuses a bad option value" 2 $?
check "nothing is made for a bad option" no "$( [ -e "$work/bad" ] && echo yes || echo no)"
"$boardsim" run "$work/nothing" -- /bin/true 2>/dev/null
check "run refuses a directory without a board" 125 $?

# Command-line manners: help on standard output with status 0, for the
# whole and for each command; one line and a pointer to the help for a
# wrong command line (status 2); no board (125); a board folder never
# starts with "-" and nothing is made for one. Each case: the command line,
# the status, the lines on standard output, standard error's first and
# last line.
try="Try 'boardsim --help' for more information."
while IFS='|' read -r args status out_lines err_first err_last; do
    # shellcheck disable=SC2086
    (cd "$work" && "$boardsim" $args) >"$work/cli.out" 2>"$work/cli.err"
    check "boardsim $args" "$status $out_lines [$err_first] [$err_last]" \
        "$? $(wc -l <"$work/cli.out") [$(head -n 1 "$work/cli.err")] [$(tail -n 1 "$work/cli.err")]"
done <<EOF
--help|0|$("$boardsim" --help | wc -l)||
-h|0|$("$boardsim" --help | wc -l)||
help|0|$("$boardsim" --help | wc -l)||
create --help|0|$("$boardsim" help create | wc -l)||
create -h|0|$("$boardsim" help create | wc -l)||
migrations board --help|0|$("$boardsim" help migrations | wc -l)||
--version|0|1||
|2|0|boardsim: no command given|$try
frobnicate board|2|0|boardsim: unknown command frobnicate|$try
help frobnicate|2|0|boardsim: no such command: frobnicate|$try
create|2|0|boardsim: create needs a board folder|$try
create --model|2|0|boardsim: a board folder must not start with '-': --model|$try
run -x -- /bin/true|2|0|boardsim: a board folder must not start with '-': -x|$try
flash board --frob x|2|0|boardsim: unknown option --frob|$try
flash board --save|2|0|boardsim: no value for --save|$try
show board extra|2|0|boardsim: unexpected argument extra|$try
reboot board --now|2|0|boardsim: unknown option --now|$try
watch board --twice|2|0|boardsim: unknown option --twice|$try
eventlog board -x|2|0|boardsim: unknown option -x|$try
test --frob -- /bin/true|2|0|boardsim: unknown option --frob|$try
show nothing|125|0|boardsim: no board at $work/nothing (missing .boardsim/profile)|boardsim: no board at $work/nothing (missing .boardsim/profile)
watch nothing --once|125|0|boardsim: no board at $work/nothing (missing .boardsim/profile)|boardsim: no board at $work/nothing (missing .boardsim/profile)
migrations nothing|125|0|boardsim: no board at $work/nothing (missing .boardsim/profile)|boardsim: no board at $work/nothing (missing .boardsim/profile)
EOF
check "boardsim --help: every command" "create run test show watch package flash reboot eventlog migrations" \
    "$("$boardsim" --help | sed -n 's/^\(usage:\)\? *boardsim \([a-z]*\) .*/\2/p' | tr '\n' ' ' | sed 's/ $//')"
check "boardsim --version" "boardsim (vexa) 1.0" "$("$boardsim" --version)"
check "no board made for an option" "no" "$( [ -e "$work/--model" ] || [ -e ./--help ] && echo yes || echo no)"
# The test peers and mkpackage keep the same manners.
for peer in "$mkpackage" "$build/sim/peers/zipresponder" "$build/sim/peers/smtpsink"; do
    name=$(basename "$peer")
    "$peer" --help >"$work/peer.out" 2>"$work/peer.err"
    check "$name --help" "0 yes no" "$? $( [ -s "$work/peer.out" ] && echo yes || echo no) $( [ -s "$work/peer.err" ] && echo yes || echo no)"
    check "$name --version" "$name (vexa) 1.0" "$("$peer" --version)"
    folder=""
    [ "$name" = mkpackage ] && folder=$work/never-made
    # shellcheck disable=SC2086
    "$peer" $folder --frobnicate >/dev/null 2>"$work/peer.err"
    check "$name: a wrong option" "2 $name: unknown option --frobnicate|Try '$name --help' for more information." \
        "$? $(tr '\n' '|' <"$work/peer.err" | sed 's/|$//')"
done

# The words after "--" are the command's: --help there is not boardsim's.
check "--help after -- is the command's" "--help" "$("$boardsim" test -- /usr/bin/printf '%s' --help)"

# The alternate flash answers the flash-kind call; other kinds do not.
"$boardsim" create "$work/alternate" --kind alternate --syscall-ok 405 || exit 1
check "alternate board state" "uptime=120
syscall.401=ok
syscall.401.word=1
syscall.405=ok" "$(grep -E '^(uptime|syscall)' "$work/alternate/.boardsim/state")"

# boardsim test: a fresh board each time, removed afterwards unless a failed
# command is to be kept.
out=$(cd "$work" && "$boardsim" test --kind junior -- /bin/cat /proc/sys/kernel/vexa_hw_version)
check "test runs in a board of the given profile" "VX-K310-j" "$out"
err=$(BOARDSIM_KEEP=1 "$boardsim" test -- /bin/sh -c 'touch /volume1/mark; exit 4' 2>&1)
check "test passes the exit status" 4 $?
kept=${err#boardsim: board kept at }
check "a failed test's board is kept with BOARDSIM_KEEP=1" yes "$( [ -f "$kept/volume1/mark" ] && echo yes || echo no)"
case "$kept" in /tmp/boardsim.*) rm -rf "$kept" ;; esac
err=$(BOARDSIM_KEEP=1 "$boardsim" test -- /bin/true 2>&1)
check "a passing test's board is removed" "" "$err"

# boardsim show reads the identity through the library, when it is built.
if [ -x "$build/sim/programs/boardinfo" ]; then
    "$boardsim" create "$work/shown" --model tarvo_powerpc_1hd --major 3 --minor 0 --phase RC --build 1042 \
        --kind junior || exit 1
    check "show" "model: tarvo_powerpc_1hd
version: 3.0 RC
build: 1042
board: junior" "$("$boardsim" show "$work/shown")"
    check "show an alternate board" "board: alternate" "$("$boardsim" show "$work/alternate" | grep board:)"
else
    echo "boardinfo is not built: boardsim show not checked"
fi

# The new profile options land in the state file the fake kernel and the
# stand-ins answer from.
"$boardsim" create "$work/bond" --bond --link-speed unsupported --eth0-mtu 9000 --raid no \
    --writeable-free-mib 7 --sfdisk-raw 1: --stand-in /usr/vexa/bin/vexaindex=2 || exit 1
check "state of a bond board without RAID" "link.speed=unsupported
link.duplex=full
ifflags.bond0=master
ifflags.eth0=slave
ifflags.eth1=slave
md0.active=no
statfs./writeable=7
sfdisk.hda.1=
standin.exit./sbin/sfdisk=0
standin.exit./usr/vexa/bin/vexaindex=2" "$(grep -E '^(link|ifflags|md0.active|statfs|sfdisk.hda.1|standin)' "$work/bond/.boardsim/state")"
check "only the disk without RAID" "hda" "$(ls "$work/bond/sys/block")"
out=$("$boardsim" run "$work/bond" -- /bin/sh -c 'ip -o link show | cut -d: -f2 | cut -d@ -f1 | tr -d " " | tr "\n" " "')
check "bond board interfaces" "lo eth0 eth1 bond0 " "$out"

# The board's interfaces never show on the host, not even while it runs.
"$boardsim" run "$work/bond" -- /bin/sleep 2 &
sleep 1
check "no board interface on the host" 0 "$(ip -o link show | grep -c 'peer-\|bond0')"
wait

# Raw texts keep their bytes through the profile file.
"$boardsim" create "$work/raw" --hw-version "$(printf 'a\\b\tc\nd')" --version-file-raw '' --model x_junior || exit 1
check "raw hardware version" "$(printf 'a\\b\tc\nd')" "$(cat "$work/raw/proc/sys/kernel/vexa_hw_version")"
check "empty VERSION" 0 "$(wc -c < "$work/raw/etc.defaults/VERSION")"
"$boardsim" run "$work/raw" -- /bin/cat /proc/sys/kernel/vexa_hw_version > "$work/raw-hw"
check "raw hardware version in the board" "$(printf 'a\\b\tc\nd')" "$(cat "$work/raw-hw")"
if [ -x "$build/sim/programs/boardinfo" ]; then
    check "show a junior board by its model" "board: junior" "$("$boardsim" show "$work/raw" | grep board:)"
fi

# Bad profile values are refused before anything is made.
for bad in "--eth0-mtu 10" "--link-speed fast" "--raid-level x" "--md-sync 1,2" "--md-member sda3" \
           "--md-member a/b:in_sync" "--partition hda:1:2:3" "--partition hda:1:2:3:4:zz" "--sfdisk-raw x" \
           "--stand-in sbin/x" "--stand-in /.boardsim/x" "--stand-in /usr/bin/a=256" "--info bad=\"quote" \
           "--conf =x" "--writeable-free-mib -1" "--md-array-kib 2147483648" \
           "--md-array md2:raid5:clean:64:sda4,../x" "--md-array md2:raid9:clean:64:sda4" \
           "--md-array x2:raid1:clean:0:sda1" "--md-array md2:raid1:clean:0:" "--md-array md2:raid1:clean:0:md3" \
           "--md-array md02:raid1:clean:0:sda1" "--disk sda1:128:128" "--disk sda:x:1" "--disk sda:128"; do
    # shellcheck disable=SC2086
    "$boardsim" create "$work/refused" $bad 2>/dev/null
    check "refused: $bad" "2 no" "$? $( [ -e "$work/refused" ] && echo yes || echo no)"
done
"$boardsim" create "$work/refused" --stand-in /opt/tool 2>/dev/null
check "refused: a stand-in outside board and /usr directories" 1 $?
rm -rf "$work/refused"

# boardsim watch: the progress as the web interface shows it.
"$boardsim" create "$work/watched" || exit 1
watch_once() { # RECORD [MESSAGE-FILE-CONTENT]
    printf '%s' "$1" > "$work/watched/tmp/update.progress"
    rm -f "$work/watched/tmp/update.message"
    [ $# -lt 2 ] || printf '%s' "$2" > "$work/watched/tmp/update.message"
    "$boardsim" watch "$work/watched" --once
}
check "watch: a running stage" "analysis      [##..................]  10%" "$(watch_once 'A:10:      ')"
check "watch: leftovers of a longer record" "patching      [############........]  60%" \
    "$(watch_once 'P:60:      0:      ')"
check "watch: success" "finished      [####################] 100%
result 0: upgrade_success" "$(watch_once 'R:0:        ' 'extramsg=""')"
check "watch: failure with its message" "analysis      failed
result 16: error_update_unknown
message: System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default." \
    "$(watch_once 'A:-16:      ' 'extramsg="System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default."
')"
check "watch: failure without a message" "patching      failed
result 20: error_update_unknown" "$(watch_once 'P:-20:      ')"
for code_key in 1:error_dirop 3:error_dirop 4:error_bootmediaop 6:error_read_ver \
                7:error_read_patch_ver 8:error_read_mod 9:error_read_patch_mod 10:error_version 11:error_model \
                12:error_company 13:error_patch 14:error_update_unknown 22:error_update_unknown 23:error_memory \
                24:error_reboot; do
    code=${code_key%%:*}
    check "watch: message key of $code" "result $code: ${code_key#*:}" \
        "$(watch_once "C:-$code:      " | grep '^result')"
done
check "watch: after a successful finish the directory change failed" "result 2: error_dirop" \
    "$(watch_once 'R:-2:      ' | grep '^result')"
watch_once 'garbage' 2>/dev/null
check "watch: an unreadable record" 1 $?
rm -f "$work/watched/tmp/update.progress"
"$boardsim" watch "$work/watched" --once 2>/dev/null
check "watch: no progress file" 1 $?

# boardsim run --watch draws while the command runs, and stops when it ends.
printf 'R:0:        ' > "$work/watched/tmp/update.progress"
out=$("$boardsim" run "$work/watched" --watch -- /bin/sh -c '
    for r in A:0 A:10 A:100 P:0; do printf "%s:      " $r 1<> /tmp/update.progress; sleep 0.2; done
    echo from the command; exit 7' 2>"$work/watch-drawn")
check "run --watch passes the exit status" 7 $?
check "run --watch keeps the command's output" "from the command" "$out"
# Records may follow each other faster than the polls; the state at the
# end is always drawn, and the record of an earlier run never.
check "run --watch draws the last state" "patching      [....................]   0%" "$(tail -n 1 "$work/watch-drawn")"
check "run --watch skips the earlier run" 0 "$(grep -c finished "$work/watch-drawn")"

# mkpackage: the package directory an update starts from.
printf '#!/bin/sh\necho fake updater\n' > "$work/fake-updater"
"$mkpackage" "$work/pkg" --updater "$work/fake-updater" || exit 1
check "package VERSION" 'unique="quillmar_powerpc_k310+_1hd"
majorversion="2"
minorversion="3"
buildphase="GM"
buildnumber="901"
extractsize="65536"' "$(cat "$work/pkg/VERSION")"
files() { (cd "$1" && LC_ALL=C ls | tr '\n' ' ' | sed 's/ $//'); }
size() { wc -c < "$1" | tr -d ' '; }
check "package files" "AllLib.tgz RedBoot.msys VERSION hda1.tgz rd.bin updater vendor vexacfg zImage" \
    "$(files "$work/pkg")"
check "default image sizes" "242368 1904444 4987400 7463856 51200 376832 262144" \
    "$(for f in RedBoot.msys zImage rd.bin AllLib.tgz vendor vexacfg hda1.tgz; do size "$work/pkg/$f"; done | tr '\n' ' ' | sed 's/ $//')"
check "images start with their partition and build" "rd.gz build 901|hda1.tgz build 901" \
    "$(head -n 1 "$work/pkg/rd.bin" | tr -d '\n')|$(head -n 1 "$work/pkg/hda1.tgz" | tr -d '\n')"
check "package updater copied and executable" "yes" \
    "$(cmp -s "$work/fake-updater" "$work/pkg/updater" && [ -x "$work/pkg/updater" ] && echo yes)"
"$mkpackage" "$work/pkg2" --no-updater --model other --major 1 --minor 0 --phase RC --build 12a \
    --extract-size lots --omit minorversion --omit extractsize || exit 1
check "package with changed and omitted keys" 'unique="other"
majorversion="1"
buildphase="RC"
buildnumber="12a"' "$(cat "$work/pkg2/VERSION")"
"$mkpackage" "$work/pkg3" --no-updater --no-images --raw-version '' && \
    check "raw empty VERSION" "0 VERSION" "$(wc -c < "$work/pkg3/VERSION") $(ls "$work/pkg3")"
"$mkpackage" "$work/pkg4" --no-updater --version-dir && \
    check "VERSION as a directory" "yes" "$( [ -d "$work/pkg4/VERSION" ] && echo yes)"
"$mkpackage" "$work/pkg" --no-updater 2>/dev/null
check "mkpackage refuses a non-empty directory" 1 $?
"$mkpackage" "$work/pkg5" --omit size 2>/dev/null
check "mkpackage refuses an unknown key" "2 no" "$? $( [ -e "$work/pkg5" ] && echo yes || echo no)"
if [ -x "$updater" ]; then
    "$mkpackage" "$work/pkg6" || exit 1
    check "the built updater by default" yes "$(cmp -s "$updater" "$work/pkg6/updater" && echo yes)"
fi

# Images: chosen sizes and files, left out on request, the same bytes for
# the same build.
printf 'my own vexacfg' > "$work/vexacfg-file"
"$mkpackage" "$work/img" --no-updater --image zImage:0x100 --image "RedBoot Config:4096" --omit-image vendor \
    --image-file "vexacfg:$work/vexacfg-file" --image "FIS Directory:2048" --omit-image hda1.tgz || exit 1
check "chosen images" "AllLib.tgz FIS Directory RedBoot Config RedBoot.msys VERSION rd.bin vexacfg zImage" \
    "$(files "$work/img")"
check "chosen sizes" "256 4096 2048" \
    "$(size "$work/img/zImage") $(size "$work/img/RedBoot Config") $(size "$work/img/FIS Directory")"
check "an image copied from a file" "my own vexacfg" "$(cat "$work/img/vexacfg")"
# The directory image: the standard board's, with this package's lengths.
check "directory image: zImage's entry" "7a496d61676500000000000000000000 ff040000 ff040000 00200000 00000000 00000100" \
    "$(od -A n -v -t x1 -j 256 -N 36 "$work/img/FIS Directory" | tr -d ' \n' |
       sed 's/^\(.\{32\}\)\(.\{8\}\)\(.\{8\}\)\(.\{8\}\)\(.\{8\}\)/\1 \2 \3 \4 \5 /')"
"$mkpackage" "$work/img2" --no-updater --no-images --image zImage:0x100 || exit 1
check "--no-images keeps only the chosen ones" "VERSION zImage" "$(files "$work/img2")"
check "same build, same bytes" yes "$(cmp -s "$work/img/zImage" "$work/img2/zImage" && echo yes)"
"$mkpackage" "$work/img3" --no-updater --no-images --image zImage:0x100 --build 902 || exit 1
check "another build, other bytes" no "$(cmp -s "$work/img/zImage" "$work/img3/zImage" && echo yes || echo no)"
for bad in "--image kernel:10" "--image zImage:ten" "--image zImage" "--image-file zImage:$work/none" \
           "--omit-image kernel"; do
    # shellcheck disable=SC2086
    "$mkpackage" "$work/bad-image" --no-updater $bad 2>/dev/null
    check "mkpackage refuses $bad" "2 no" "$? $( [ -e "$work/bad-image" ] && echo yes || echo no)"
done

# boardsim package: the same, in the board's update directory.
"$boardsim" package "$work/watched" --updater "$work/fake-updater" --build 950 || exit 1
check "package in the board" 'buildnumber="950"' "$(grep buildnumber "$work/watched/volume1/upd@te/VERSION")"
check "the package's updater runs in the board" "fake updater" \
    "$("$boardsim" run "$work/watched" -- /volume1/upd@te/updater)"
"$boardsim" package "$work/watched" --dir /opt/pkg --no-updater 2>/dev/null
check "package outside the board directories refused" 2 $?

# boardsim flash: the board's flash from the host, against a package.
"$boardsim" create "$work/flash" || exit 1
"$boardsim" package "$work/flash" --no-updater || exit 1
digest() { # DEVICE-FILE BYTES: the first 16 digits of the SHA-256 of its first BYTES
    head -c "$2" "$1" | sha256sum | cut -c 1-16
}
out=$("$boardsim" flash "$work/flash" --save "$work/flash-before")
check "flash: exit status" 0 $?
check "flash: the span" "flash 0xFF000000..0xFFFFFFFF (16384 KiB), erase block 0x10000" "$(echo "$out" | head -n 1)"
check "flash: a directory entry" "  zImage           0xFF040000  0x00200000  0x001C5EDA" \
    "$(echo "$out" | grep '^  zImage ')"
check "flash: a partition and its digest" \
    "  /dev/mtd1  zImage           0xFF040000  0x00200000  0x001C5EDA  locked    $(digest "$work/flash/dev/mtd1" $((0x1C5EDA)))" \
    "$(echo "$out" | grep '^  /dev/mtd1 ')"
check "flash: eight directory entries, eight partitions" "8 8" \
    "$(echo "$out" | grep -c '^  [A-Za-z].* 0x[0-9A-F]\{8\}  0x[0-9A-F]\{8\}  0x[0-9A-F]\{8\}$') $(echo "$out" | grep -c '^  /dev/mtd')"

# What an update would leave (done from the host here): zImage written,
# its entry updated; rd.gz moved up by a block into AllLib.tgz's first.
dd if="$work/flash/volume1/upd@te/zImage" of="$work/flash/dev/mtd1" conv=notrunc status=none
printf '\000\035\017\074' | dd of="$work/flash/dev/mtd7" bs=1 seek=$((256 + 32)) conv=notrunc status=none
sed -i 's/^mtd2.range=.*/mtd2.range=0xFF250000 0x500000/; s/^mtd3.range=.*/mtd3.range=0xFF750000 0x7F0000/' \
    "$work/flash/.boardsim/state"
out=$("$boardsim" flash "$work/flash" --package /volume1/upd@te --diff "$work/flash-before")
check "flash: package marks" "holds zImage
differs from rd.bin
no image in the package" \
    "$(echo "$out" | grep -E '^  /dev/mtd[126] .* locked ' | sed 's/.*[0-9a-f]\{16\}  //')"
check "flash: the changes" "  /dev/mtd0  RedBoot         left alone
  /dev/mtd1  zImage          written (data length 0x001C5EDA -> 0x001D0F3C)
  /dev/mtd2  rd.gz           moved 0xFF240000 -> 0xFF250000
  /dev/mtd3  AllLib.tgz      moved 0xFF740000 -> 0xFF750000, shrank 0x00800000 -> 0x007F0000
  /dev/mtd4  vendor          left alone
  /dev/mtd5  vexacfg         left alone
  /dev/mtd6  RedBoot Config  left alone
  /dev/mtd7  FIS Directory   written" "$(echo "$out" | sed -n '/^since /,$p' | tail -n +2)"
check "flash: a driver range the directory does not match" \
    "note: /dev/mtd2 rd.gz: the FIS entry says 0xFF240000 size 0x00500000" "$(echo "$out" | grep '^note: /dev/mtd2 ')"
# A power cut and a boot: the driver's table from the FIS directory (rd.gz
# and AllLib.tgz back where their entries say), all locked, /tmp empty, the
# uptime from 0, the fault plans gone; the package view names what holds
# neither image.
printf 'fault.kill=progress 3\nfault.erase.mtd3=1\n' >>"$work/flash/.boardsim/state"
sed -i 's/^mtd1.locked=.*/mtd1.locked=no/' "$work/flash/.boardsim/state"
echo left >"$work/flash/tmp/update.progress"
printf 'zz' | dd of="$work/flash/dev/mtd4" bs=1 seek=0 conv=notrunc status=none
"$boardsim" reboot "$work/flash"
check "reboot: exit status" 0 $?
check "reboot: the table from the directory, all locked, plans gone, uptime 0" \
    "uptime=0 mtd2.range=0xFF240000 0x500000 mtd3.range=0xFF740000 0x800000 locked=8 faults=0" \
    "$(grep '^uptime=' "$work/flash/.boardsim/state") $(grep '^mtd2.range=' "$work/flash/.boardsim/state") \
$(grep '^mtd3.range=' "$work/flash/.boardsim/state") locked=$(grep -c '^mtd[0-7].locked=yes' "$work/flash/.boardsim/state") \
faults=$(grep -c '^fault\.' "$work/flash/.boardsim/state")"
check "reboot: /tmp emptied" "" "$(ls -A "$work/flash/tmp")"
out=$("$boardsim" flash "$work/flash" --package /volume1/upd@te)
check "reboot: what holds neither image" \
    "neither the old nor the package's image: /dev/mtd2 rd.gz, /dev/mtd3 AllLib.tgz, /dev/mtd4 vendor" "$(echo "$out" | tail -n 1)"
check "reboot: the mark of a damaged partition" "holds neither vendor nor its old image" \
    "$(echo "$out" | grep -E '^  /dev/mtd4 ' | sed 's/.*[0-9a-f]\{16\}  //')"
"$boardsim" reboot "$work/nothing" 2>/dev/null
check "reboot: no board" 125 $?

# Removals never cross a mount point nor follow a link. A host directory
# bound writable under the board's /tmp keeps its files through a reboot
# from inside the board; links in /tmp go as links, what they point to stays.
"$boardsim" create "$work/bound" || exit 1
mkdir -p "$work/keep/sub" && echo precious >"$work/keep/sub/file"
echo outside >"$work/outside"
fill_tmp() {
    mkdir -p "$work/bound/tmp/dir/deeper" && echo gone >"$work/bound/tmp/dir/deeper/file"
    ln -sfn "$work/keep" "$work/bound/tmp/keep-link"
    ln -sfn "$work/outside" "$work/bound/tmp/outside-link"
}
left_in_tmp() { # the names of fill_tmp still in the board's /tmp
    for name in dir keep-link outside-link; do
        [ -e "$work/bound/tmp/$name" ] || [ -L "$work/bound/tmp/$name" ] && printf '%s ' "$name"
    done
}
fill_tmp
err=$("$boardsim" run "$work/bound" --bind "$build" --bind-rw "$work/keep" -- "$boardsim" reboot / 2>&1)
check "reboot inside a board with a bind under /tmp: status and messages" "0 " "$? $err"
check "reboot inside: the bound directory untouched" "precious outside" \
    "$(cat "$work/keep/sub/file" 2>/dev/null) $(cat "$work/outside" 2>/dev/null)"
check "reboot inside: the rest of /tmp emptied" "" "$(left_in_tmp)"
# From the host, with a directory bound under the board's /tmp (in a mount
# namespace of this test alone).
if unshare --mount --propagation private true 2>/dev/null; then
    fill_tmp
    mkdir -p "$work/bound/tmp/mnt"
    err=$(unshare --mount --propagation private sh -c \
        'mount --bind "$1" "$2/tmp/mnt" && "$3" reboot "$2"' - "$work/keep" "$work/bound" "$boardsim" 2>&1)
    check "reboot from the host over a bind under /tmp: status and messages" "0 " "$? $err"
    check "reboot from the host: the bound directory untouched" "precious outside" \
        "$(cat "$work/keep/sub/file" 2>/dev/null) $(cat "$work/outside" 2>/dev/null)"
    check "reboot from the host: only the mount point left in /tmp" "mnt" "$(ls -A "$work/bound/tmp")"

    # boardsim test removes its board the same way: a mount point found in
    # it stays as it is, and the removal says so.
    mkfifo "$work/keep/ready" "$work/keep/go" || exit 1
    # shellcheck disable=SC2016
    unshare --mount --propagation private sh -c '
        "$1" test --bind-rw "$2" -- /bin/sh -c "echo \$0 >/volume1/token && echo >$2/ready && read x <$2/go" "$3" \
            2>"$4/test-removal.err" &
        read x <"$2/ready"
        root=$(dirname "$(dirname "$(grep -l -x "$3" /tmp/boardsim.*/volume1/token 2>/dev/null)")")
        mkdir "$root/volume1/mnt" && mount --bind "$2" "$root/volume1/mnt"
        echo >"$2/go"
        wait $!
        echo "status $?"
        umount "$root/volume1/mnt" && rm -r "$root"' \
        - "$boardsim" "$work/keep" "token-$$" "$work" >"$work/test-removal.out"
    check "test: a mount point in the board stops its removal" "status 125" "$(cat "$work/test-removal.out")"
    check "test: the removal names the mount point" "1" "$(grep -c 'volume1/mnt.*mount point' "$work/test-removal.err")"
    check "test: the bound directory untouched" "precious" "$(cat "$work/keep/sub/file" 2>/dev/null)"
else
    echo "no mount namespaces: removals over binds made on the host not checked"
fi
"$boardsim" flash "$work/nothing" 2>/dev/null
check "flash: no board" 125 $?
"$boardsim" flash "$work/flash" --diff "$work/vexacfg-file" 2>/dev/null
check "flash: not a snapshot" 1 $?
"$boardsim" flash "$work/flash" --package "$work/none" 2>/dev/null
check "flash: no package" 1 $?
"$boardsim" flash "$work/flash" --bogus 2>/dev/null
check "flash: unknown option" 2 $?

# Flash profiles: the erase block size scales the standard layout; layouts
# that cannot be flash are refused before anything is made.
"$boardsim" create "$work/flash128" --flash-erase-size 0x20000 || exit 1
check "flash: 128 KiB blocks" "flash 0xFE000000..0xFFFFFFFF (32768 KiB), erase block 0x20000" \
    "$("$boardsim" flash "$work/flash128" | head -n 1)"
"$boardsim" create "$work/flashj" --kind junior || exit 1
check "flash: the junior board's six entries" "FIS directory (/dev/mtd5, 6 entries):" \
    "$("$boardsim" flash "$work/flashj" | sed -n 2p)"
for bad in "--flash-layout a:0x10000:0x10000 --flash-layout b:0x18000:0x10000" \
           "--flash-layout a:0x10000:0x8000" "--flash-erase-size 0x3000" \
           "--flash-layout a:0xFFFF0000:0x20000" "--partition-data-len zImage:0x200001" \
           "--partition-data-len nothing:1"; do
    # shellcheck disable=SC2086
    "$boardsim" create "$work/badflash" $bad 2>/dev/null
    check "create refuses $bad" "1 no" "$? $( [ -e "$work/badflash" ] && echo yes || echo no)"
done
for bad in "--flash-layout a:0x10000" "--flash-layout a:x:0x10000" "--fis-extra a:1:2" \
           "--flash-layout sixteen-chars-ab:0x10000:0x10000"; do
    # shellcheck disable=SC2086
    "$boardsim" create "$work/badflash" $bad 2>/dev/null
    check "create refuses the value of $bad" "2 no" "$? $( [ -e "$work/badflash" ] && echo yes || echo no)"
done

# The alternate flash: units per partition and the image each holds; what
# an update would leave there (done from the host): zImage written into a
# partition grown by 4 units, rd.gz shrunk by them.
"$boardsim" create "$work/alt" --kind alternate || exit 1
"$boardsim" package "$work/alt" --no-updater || exit 1
out=$("$boardsim" flash "$work/alt" --save "$work/alt-before")
check "alternate flash: exit status" 0 $?
check "alternate flash: the units" "alternate flash: 967 units of 16 KiB, 967 in partitions, 0 free" \
    "$(echo "$out" | head -n 1)"
check "alternate flash: a partition" \
    "  /dev/mtd2  rd.gz            0x00240000    320  0x00500000  0x004AEE2C  $(digest "$work/alt/dev/mtd2" $((0x4AEE2C)))  holds its old image" \
    "$(echo "$out" | grep '^  /dev/mtd2 ')"
check "alternate flash: eight partitions, no FIS directory" "8 0" \
    "$(echo "$out" | grep -c '^  /dev/mtd') $(grep -c -E '^(flash\.fis|mtd[0-7]\.(range|locked))=' "$work/alt/.boardsim/state")"
head -c $((132 * 16384)) /dev/zero | tr '\0' '\377' >"$work/alt/dev/mtd1"
dd if="$work/alt/volume1/upd@te/zImage" of="$work/alt/dev/mtd1" conv=notrunc status=none
head -c $((316 * 16384)) "$work/alt/dev/mtd2" >"$work/alt/mtd2" && cat "$work/alt/mtd2" >"$work/alt/dev/mtd2"
sed -i "s/^mtd1.units=.*/mtd1.units=132/; s/^mtd1.data_len=.*/mtd1.data_len=$((0x1D0F3C))/; s/^mtd2.units=.*/mtd2.units=316/" \
    "$work/alt/.boardsim/state"
printf 'fault.format.mtd0=1\n' >>"$work/alt/.boardsim/state"
out=$("$boardsim" flash "$work/alt" --package /volume1/upd@te --diff "$work/alt-before")
check "alternate flash: package marks" "holds RedBoot.msys? no
holds zImage
differs from rd.bin" \
    "$(echo "$out" | grep -E '^  /dev/mtd[012] .*[0-9a-f]{16}  ' | sed 's/.*[0-9a-f]\{16\}  //; s/^differs from RedBoot.msys$/holds RedBoot.msys? no/')"
check "alternate flash: the changes" "  /dev/mtd1  zImage          grew 0x00200000 -> 0x00210000, written (data length 0x001C5EDA -> 0x001D0F3C)
  /dev/mtd2  rd.gz           moved 0x00240000 -> 0x00250000, shrank 0x00500000 -> 0x004F0000, written
  /dev/mtd3  AllLib.tgz      left alone" \
    "$(echo "$out" | sed -n '/^since /,$p' | grep -E '^  /dev/mtd[123] ')"
# A boot leaves the alternate flash as it is; the plans go.
"$boardsim" reboot "$work/alt"
check "alternate reboot: exit status" 0 $?
check "alternate reboot: the table kept, plans gone, uptime 0" "uptime=0 mtd1.units=132 mtd2.units=316 faults=0" \
    "$(grep -E '^(uptime|mtd1.units|mtd2.units)=' "$work/alt/.boardsim/state" | tr '\n' ' ')faults=$(grep -c '^fault\.' "$work/alt/.boardsim/state")"
for bad in "--fis-extra a:0x10000:0x10000:1" "--flash-erase-size 0x20000" \
           "--flash-layout a:0:0x4000" \
           "--flash-layout a:0:0x4000 --flash-layout b:0x8000:0x4000 --flash-layout c:0xC000:0x4000 --flash-layout d:0x10000:0x4000 --flash-layout e:0x14000:0x4000 --flash-layout f:0x18000:0x4000 --flash-layout g:0x1C000:0x4000 --flash-layout h:0x20000:0x4000" \
           "--flash-layout a:0:0x4000 --flash-layout b:0x4000:0x4000 --flash-layout c:0x8000:0x4000 --flash-layout d:0xC000:0x4000 --flash-layout e:0x10000:0x4000 --flash-layout f:0x14000:0x4000 --flash-layout g:0x18000:0x4000 --flash-layout h:0x1C000:0xF04000"; do
    # shellcheck disable=SC2086
    "$boardsim" create "$work/badalt" --kind alternate $bad 2>/dev/null
    check "create refuses an alternate flash with $bad" "1 no" "$? $( [ -e "$work/badalt" ] && echo yes || echo no)"
done

# Event log files as a table; damaged ones are refused with the reason.
"$boardsim" create "$work/logs" || exit 1
printf 'VEXA\0\0\0\0\0\0\0\020\0\0\0\065\0\045\0\002\0\0\0\074\0\004\0\005\0\0\0\007\0\003\0\001\0\0\0\0progadminabcd' \
    >"$work/logs/var/log/vexasys.log"
check "eventlog: one record" "/var/log/vexasys.log: start 16, end 53, 1 records
offset   time (UTC)           level      event  program      user         texts
16       1970-01-01 00:01:00      2          7  prog         admin        abc | d" "$("$boardsim" eventlog "$work/logs")"
printf 'VEXA\0\0\0\0\0\0\0\020\0\0\1\0' >"$work/logs/var/log/vexaconn.log"
out=$("$boardsim" eventlog "$work/logs" /var/log/vexaconn.log 2>&1)
check "eventlog: end beyond the file" "1 boardsim: /var/log/vexaconn.log is damaged: start 16 or end 256 outside the file of 16 bytes" "$? $out"
"$boardsim" eventlog "$work/logs" /var/log/none.log 2>/dev/null
check "eventlog: no such log" 1 $?

# Old installations: the build they are made at, what they hold, the
# stand-ins of the programs the migrations call; builds outside 1..899 are
# refused.
"$boardsim" create "$work/old" --old-install 300 || exit 1
check "old installation: the installed build" 'buildnumber="300"' "$(grep buildnumber "$work/old/etc.defaults/VERSION")"
check "old installation: old settings" 'codepage="932" MTUValue="9000"' \
    "$(grep -E '^(MTUValue|codepage)=' "$work/old/etc/vexainfo.conf" | tr '\n' ' ' | sed 's/ $//')"
check "old installation: the index folder is its service's alone" 700 \
    "$(stat -c %a "$work/old/var/services/photo/album/@eaDir")"
check "old installation: stand-ins recorded in the state file" 4 \
    "$(grep -cE '^standin\.exit\.(/usr/vexa/etc/rc.d/S20pgsql.sh|/usr/bin/su|/usr/vexa/pgsql/bin/pg_dump|/usr/vexa/bin/vexaindex)=0$' "$work/old/.boardsim/state")"
check "old installation: kept in the profile" "old-install=300" "$(grep '^old-install=' "$work/old/.boardsim/profile")"
for bad in 0 900 x; do
    "$boardsim" create "$work/refused" --old-install "$bad" 2>/dev/null
    check "refused: --old-install $bad" "2 no" "$? $( [ -e "$work/refused" ] && echo yes || echo no)"
done

# boardsim migrations: the steps build 300 selects, and what changed in
# their files since a snapshot (here changed from the host).
out=$("$boardsim" migrations "$work/old" --save "$work/old.snap" | grep -E '^(10\.2|10\.8|C3|C10|C11|C16) ' | awk '{print $1, ($0 ~ / yes /) ? "yes" : "no"}')
check "migrations: selected by build 300" "10.2 yes
10.8 yes
C3 no
C10 yes
C11 yes
C16 no" "$out"
chmod 0640 "$work/old/etc/rsyncd.secrets"
printf 'use chroot = no\n' >>"$work/old/etc/rsyncd.conf"
rm "$work/old/usr/vexa/etc/php.ini"
out=$("$boardsim" migrations "$work/old" --diff "$work/old.snap" |
     awk '/^[0-9C]/ { show = $1 == "10.3" || $1 == "C8" } show' | sed 's/^ *//')
check "migrations: what changed per step" "10.3  before  b <= 483               yes  rsync daemon: no chroot, file modes
/etc/rsyncd.conf +1 -0 lines
/etc/rsyncd.secrets mode 0644 -> 0640
C8    after   always                 yes  remove php.ini
/usr/vexa/etc/php.ini removed" "$out"
# A file that several steps touch: each change under the step whose lines
# they are (here four steps of /etc/vexainfo.conf, changed from the host).
"$boardsim" migrations "$work/old" --save "$work/old.snap" >/dev/null
sed -i 's/^ftphighport="55800"/ftphighport="55127"/; s/^codepage="932"/codepage="jpn"/; s/^MTUValue="9000"/eth0_mtu="8000"/' \
    "$work/old/etc/vexainfo.conf"
out=$("$boardsim" migrations "$work/old" --diff "$work/old.snap" |
     awk '/^[0-9C]/ { show = $1 ~ /^(10\.2|10\.8|C10|C11|C15)$/ } show' | sed 's/^ *//; s/  .*yes  /: /')
check "migrations: each change under the step that made it" "10.2: FTP passive ports: at most 128
/etc/vexainfo.conf +1 -1 lines
10.8: code pages: language codes
/etc/vexainfo.conf +1 -1 lines
C10: MTU 4074/9000 lowered
changed nothing
C11: MTUValue to eth0_mtu
/etc/vexainfo.conf +1 -1 lines
C15: language keys by sales region
changed nothing" "$out"
# The thresholds are the updater's: C16 for a lone bond0 whose MTU was
# never stored.
"$boardsim" create "$work/lonebond" --old-install 800 --bond || exit 1
c16() { "$boardsim" migrations "$work/lonebond" | awk '$1 == "C16" { print $5, $6, $7, $8 }'; }
check "migrations: C16 for a lone bond0" "842, lone bond0 yes" "$(c16)"
echo 'bond0_mtu="1500"' >>"$work/lonebond/etc/vexainfo.conf"
check "migrations: no C16 once bond0's MTU is stored" "842, lone bond0 no" "$(c16)"
printf 'x' >"$work/old.snap"
"$boardsim" migrations "$work/old" --diff "$work/old.snap" >/dev/null 2>&1
check "migrations: a damaged snapshot is refused" 1 $?

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
