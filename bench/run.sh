#!/bin/sh
# Runs every benchmark inside a fresh simulated board (the settings file and
# flash benchmarks on a tmpfs) and prints the side-by-side ratios and the
# peak memory of each program on its main job (bench/memory.sh); then one
# table of every benchmark against its baseline, with the machine, as text
# and as an SVG chart: BUILD_DIR/bench-table.txt and bench-table.svg.
# Usage: bench/run.sh [BUILD_DIR]   (default: build)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
boardsim="$build/sim/boardsim"
results="$build/bench-results.txt"

(
set -e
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
# The peak memory of each program on its main job, each in a board of its own.
"$top/bench/memory.sh" "$build"
echo "== every benchmark ran"
) | tee "$results"
grep -q '^== every benchmark ran' "$results" || { echo "bench/run.sh: a benchmark failed" >&2; exit 1; }

echo
python3 "$top/bench/table.py" "$results" "$build"
echo "(the table: $build/bench-table.txt, the chart: $build/bench-table.svg)"
