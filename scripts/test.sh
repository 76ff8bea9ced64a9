#!/bin/sh
# The whole test suite: the build with warnings as errors and every test in
# a fresh simulated board; a sample of the crash sweep; the installation
# and the Debian packages; the public ABI of libvexa; the shell snippets of
# the documents; the
# compile for the board (32-bit PowerPC); the format and scenario tests on
# a big-endian machine (s390x under qemu-user); then, in one clang tree,
# every test again with AddressSanitizer and UndefinedBehaviorSanitizer and
# every fuzz target for a short run.
# Run from anywhere, as root, on Debian 12.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${VEXA_FUZZ_SECONDS:-10}

"$top/scripts/setup.sh"

echo "== build and test"
"$top/scripts/build.sh" "$top/build" -DVEXA_WERROR=ON
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"

echo "== crash sweep: a sample of every scenario's cut points, each by a kill and two power cuts"
# Three distinct cut points of each scenario (doc/crash-sweep.md; the whole
# sweep is scripts/crash-sweep.sh all --power).
"$top/scripts/crash-sweep.sh" all --build "$top/build" --distinct --samples 3 --power

echo "== install, pkg-config and the Debian packages (lintian)"
"$top/scripts/test-install.sh" "$top/build"

echo "== the public ABI of libvexa against its baseline (abidiff)"
"$top/scripts/check-abi.sh" "$top/build"

echo "== every shell snippet of the README and doc/"
"$top/scripts/check-snippets.sh" "$top/build"

echo "== compile for the board (32-bit PowerPC)"
"$top/scripts/check-powerpc.sh" "$top/build"

echo "== big-endian (s390x under qemu-user): the format and scenario tests"
"$top/scripts/test-bigendian.sh" --scenarios

echo "== build (clang) and test with AddressSanitizer and UndefinedBehaviorSanitizer"
CC=clang CXX=clang++ "$top/scripts/build.sh" "$top/build-asan" -DVEXA_WERROR=ON -DVEXA_SANITIZE=ON \
    -DVEXA_FUZZ=ON -DVEXA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir "$top/build-asan" --output-on-failure -j "$jobs"

echo "== fuzz targets (libFuzzer, ${fuzz_seconds}s each, from fuzz/corpus)"
# Runs one fuzz target in its own board, starting from its checked-in
# corpus (what it finds goes to the board's /tmp, not into the corpus:
# scripts/fuzz.sh accumulates). A finding stops the fuzzer with a non-zero
# status; its report (and the input as Base64) is at the end of the log.
run_fuzzer() {
    name=$(basename "$1")
    log="$top/build-asan/$name.log"
    if "$top/build-asan/sim/boardsim" test --bind "$top" --bind "$top/build-asan" -- /bin/sh -c \
        'mkdir /tmp/corpus && exec "$0" /tmp/corpus "$@"' "$1" "$top/fuzz/corpus/$name" \
        -max_total_time="$fuzz_seconds" -artifact_prefix=/tmp/ >"$log" 2>&1; then
        echo "-- $name: $(grep -o 'Done [0-9]* runs' "$log" | tail -n 1)," \
             "cov $(sed -n 's/^#[0-9]*[[:space:]]*DONE .*cov: \([0-9]*\).*/\1/p' "$log" | tail -n 1)"
    else
        echo "-- $name: FAILED" >&2
        tail -n 60 "$log" >&2
        return 1
    fi
}
# As many at once as there are processors.
set --
for fuzzer in "$top"/build-asan/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] && set -- "$@" "$fuzzer"
done
failed=0
while [ $# -gt 0 ]; do
    pids=""
    for _ in $(seq "$jobs"); do
        [ $# -gt 0 ] || break
        run_fuzzer "$1" &
        pids="$pids $!"
        shift
    done
    for pid in $pids; do
        wait "$pid" || failed=1
    done
done
[ "$failed" -eq 0 ] || exit 1

echo "== all tests passed"
