#!/bin/sh
# The project on a big-endian CPU: cross-builds everything for s390x (64-bit,
# big-endian) and runs the test suite there under qemu-user, the simulated
# board, its fake kernel and boardsim included.
#   scripts/test-bigendian.sh [-R REGEX]    (default: every test)
# -R runs only the tests whose names match (ctest -R). The host's own
# programs that run inside boards (/bin/sh, dd, lighttpd, ...) load the
# host's fake kernel, taken from the native tree `build` (built here when
# missing). The s390x tree is `build-s390x`.
# As root, on Debian 12.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
native=$top/build
cross=$top/build-s390x
regex=""
if [ "${1:-}" = "-R" ]; then
    regex=$2
fi

"$top/scripts/setup-s390x.sh"

echo "== the host's fake kernel (native tree)"
cmake -S "$top" -B "$native" -G Ninja -DVEXA_WERROR=ON >/dev/null
cmake --build "$native" -j "$(nproc)" --target vexa_fakekernel

echo "== cross-build for s390x"
"$top/scripts/build.sh" "$cross" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-s390x.cmake" \
    -DVEXA_WERROR=ON -DVEXA_BENCH=OFF -DVEXA_PCH=ON \
    -DVEXA_HOST_FAKEKERNEL="$native/sim/kernel/libvexa_fakekernel.so"
file "$cross/sim/boardsim" | grep -q 'MSB.*S/390' || { echo "test-bigendian: boardsim is not an s390x program" >&2; exit 1; }

echo "== test on s390x (qemu-user)"
# Everything runs several times slower under qemu: the tests get more time.
if [ -n "$regex" ]; then
    ctest --test-dir "$cross" --output-on-failure -j "$(nproc)" --timeout 1800 -R "$regex"
else
    ctest --test-dir "$cross" --output-on-failure -j "$(nproc)" --timeout 1800
fi
