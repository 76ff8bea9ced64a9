#!/bin/sh
# boardsim's command line, run from the host. Every board lives in a
# temporary directory of this test; commands inside the boards only touch
# the boards.
#   boardsim_command_test.sh BOARDSIM BUILD_DIR
set -u
boardsim=$1
build=$2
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

# Refusals.
"$boardsim" create "$work/board" 2>/dev/null
check "create refuses a non-empty directory" 1 $?
"$boardsim" create "$work/bad" --kind tiny 2>/dev/null
check "create refuses a bad option value" 2 $?
check "nothing is made for a bad option" no "$( [ -e "$work/bad" ] && echo yes || echo no)"
"$boardsim" run "$work/nothing" -- /bin/true 2>/dev/null
check "run refuses a directory without a board" 125 $?

# The alternate flash answers the flash-kind call; other kinds do not.
"$boardsim" create "$work/alternate" --kind alternate --syscall-ok 405 || exit 1
check "alternate board state" "uptime=120
syscall.401=ok
syscall.401.word=1
syscall.405=ok" "$(cat "$work/alternate/.boardsim/state")"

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

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
