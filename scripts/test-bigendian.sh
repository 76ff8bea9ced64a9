#!/bin/sh
# The project on a big-endian CPU: cross-builds everything for s390x (64-bit,
# big-endian) and runs the test suite there under qemu-user, the simulated
# board, its fake kernel and boardsim included.
#   scripts/test-bigendian.sh                the whole suite
#   scripts/test-bigendian.sh --scenarios    what CI runs: the tests of tests/
#                                            (the binary formats against their
#                                            reference bytes, the scenarios that
#                                            run the real programs in boards)
#   scripts/test-bigendian.sh -R REGEX       the tests whose names match
# The host's own
# programs that run inside boards (/bin/sh, dd, lighttpd, ...) load the
# host's fake kernel, taken from the native tree `build` (built here when
# missing). The s390x tree is `build-s390x`.
# As root, on Debian 12.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
native=$top/build
cross=$top/build-s390x
target=all
tests=$cross
regex=""
exclude=""
case ${1:-} in
--scenarios)
    target=tests/all
    tests=$cross/tests
    # Not those whose subject holds no byte order: the planted names of
    # the neighbour matrix and the files the Debian peer programs read
    # (texts), which run natively and under the sanitizers.
    exclude='neighbour_matrix|peer_readers'
    ;;
-R) regex=$2 ;;
esac

"$top/scripts/setup-s390x.sh"

echo "== the host's fake kernel (native tree)"
cmake -S "$top" -B "$native" -G Ninja -DVEXA_WERROR=ON >/dev/null
cmake --build "$native" -j "$(nproc)" --target vexa_fakekernel

echo "== cross-build for s390x"
cmake -S "$top" -B "$cross" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-s390x.cmake" \
    -DVEXA_WERROR=ON -DVEXA_BENCH=OFF -DVEXA_HOST_FAKEKERNEL="$native/sim/kernel/libvexa_fakekernel.so" >/dev/null
cmake --build "$cross" -j "$(nproc)" --target "$target"
# A 64-bit big-endian ELF file (class 2, data 2).
[ "$(head -c 6 "$cross/sim/boardsim" | od -An -tx1 | tr -d ' \n')" = 7f454c460202 ] ||
    { echo "test-bigendian: boardsim is not a big-endian program" >&2; exit 1; }

echo "== test on s390x (qemu-user)"
# Everything runs several times slower under qemu: the tests get more time.
if [ -n "$regex" ]; then
    ctest --test-dir "$tests" --output-on-failure -j "$(nproc)" --timeout 1800 -R "$regex"
else
    ctest --test-dir "$tests" --output-on-failure -j "$(nproc)" --timeout 1800 ${exclude:+-E "$exclude"}
fi
