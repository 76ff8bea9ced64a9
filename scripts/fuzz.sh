#!/bin/sh
# Fuzzing that accumulates: every fuzz target runs for MINUTES minutes, all
# of them side by side, each in its own board and starting from its corpus
# (fuzz/corpus/<target>/); then what the runs found is merged into the
# corpora, minimised with libFuzzer's -merge=1, ready to commit. CI's short
# runs (scripts/test.sh) start from the same corpora.
#   scripts/fuzz.sh MINUTES
# As root, on Debian 12. Builds the fuzz targets of the clang tree
# build-asan (the test command's); a finding stops its target and leaves the input in
# build-asan/fuzz-work/<target>/.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:?usage: scripts/fuzz.sh MINUTES}
tree=$top/build-asan
work=$tree/fuzz-work

"$top/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$top" -B "$tree" -G Ninja -DVEXA_WERROR=ON -DVEXA_SANITIZE=ON \
    -DVEXA_FUZZ=ON -DVEXA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$tree" -j "$(nproc)" --target fuzzers boardsim
rm -rf "$work"
mkdir -p "$work"

# The coverage libFuzzer reports when it has read its corpus and when it
# stops.
coverage() {
    sed -n "s/^#[0-9]*[[:space:]]*$2 .*cov: \([0-9]*\).*/\1/p" "$1" | tail -n 1
}

echo "== every target for $minutes minutes, side by side"
pids=""
for fuzzer in "$tree"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    mkdir -p "$work/$name/new" "$top/fuzz/corpus/$name"
    "$tree/sim/boardsim" test --bind "$top" --bind "$tree" --bind-rw "$work/$name" -- \
        "$fuzzer" "$work/$name/new" "$top/fuzz/corpus/$name" -max_total_time=$((minutes * 60)) \
        -artifact_prefix="$work/$name/" >"$work/$name.log" 2>&1 &
    pids="$pids $!"
done
failed=0
for pid in $pids; do
    wait "$pid" || failed=1
done

echo "== merged into fuzz/corpus"
for fuzzer in "$tree"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    log=$work/$name.log
    if grep -q '^==[0-9]*==ERROR\|^SUMMARY:\|deadly signal' "$log"; then
        echo "-- $name: FAILED (see $log and the crash- input in $work/$name/)" >&2
        failed=1
        continue
    fi
    mkdir -p "$work/$name/merged"
    "$tree/sim/boardsim" test --bind "$top" --bind "$tree" --bind-rw "$work/$name" -- \
        "$fuzzer" -merge=1 "$work/$name/merged" "$top/fuzz/corpus/$name" "$work/$name/new" \
        >"$work/$name.merge.log" 2>&1
    rm -f "$top/fuzz/corpus/$name"/*
    cp "$work/$name/merged"/* "$top/fuzz/corpus/$name/" 2>/dev/null || true
    echo "-- $name: $(grep -o 'Done [0-9]* runs' "$log" | tail -n 1), cov $(coverage "$log" INITED) at the start," \
         "$(coverage "$log" DONE) at the end; corpus $(ls "$top/fuzz/corpus/$name" | wc -l) inputs"
done
[ "$failed" -eq 0 ]
