#!/bin/sh
# Installs the Debian packages that the build, the tests, the benchmarks and
# the simulated appliance need, when they are missing. Debian 12, as root.
#   scripts/setup.sh [PACKAGE...]     also the packages named (other scripts'
#                                     needs: cross compilers, qemu)
set -eu

PACKAGES="
g++ cmake ninja-build pkg-config make
libicu-dev icu-devtools
libdb5.3-dev libjsoncpp-dev libcrypt-dev nettle-dev libcurl4-openssl-dev
googletest libgtest-dev libgmock-dev
clang libclang-rt-14-dev
unicode-data locales python3
bubblewrap iproute2 bsdutils sed diffutils coreutils
libssl-dev openssl lighttpd chromium chromium-driver fonts-dejavu-core socat
groff-base dpkg-dev lintian abigail-tools
samba smbclient rsync pamtester libpam-modules passwd python3-aiosmtpd
$*
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: missing packages:$missing; run this script as root to install them" >&2
        exit 1
    fi
    echo "setup: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
fi
