#!/bin/sh
# Runs every benchmark inside a fresh simulated board (the settings file and
# flash benchmarks on a tmpfs) and prints the side-by-side ratios.
# Usage: bench/run.sh [BUILD_DIR]   (default: build)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
boardsim="$build/sim/boardsim"

"$boardsim" test --bind "$top" --bind "$build" --tmpfs /mnt/bench:268435456 -- \
    "$build/bench/bench_settings" /mnt/bench
"$boardsim" test --bind "$top" --bind "$build" -- "$build/bench/bench_containers"
"$boardsim" test --bind "$top" --bind "$build" --tmpfs /mnt/bench:67108864 -- \
    "$build/bench/bench_flash" /mnt/bench
"$boardsim" test --bind "$top" --bind "$build" -- "$build/bench/bench_accounts"
"$boardsim" test --bind "$top" --bind "$build" -- "$build/bench/bench_user_set"
# The event log on the board's disk (fsync costs what it costs there), and
# on a tmpfs (what is left is the work of the writer itself).
"$boardsim" test --bind "$top" --bind "$build" -- "$build/bench/bench_eventlog" 10000 3
"$boardsim" test --bind "$top" --bind "$build" --tmpfs /var/log:67108864 -- "$build/bench/bench_eventlog" 10000 3
"$boardsim" test --bind "$top" --bind "$build" -- "$build/bench/bench_exec"
"$boardsim" test --bind "$top" --bind "$build" -- "$build/bench/bench_zonelist"
