#!/bin/sh
# Installs what the big-endian build and run need (scripts/test-bigendian.sh),
# Debian packages only, as root on Debian 12:
# - the s390x cross compiler (g++-s390x-linux-gnu, with its C and C++ runtime
#   under /usr/s390x-linux-gnu) and qemu-user-static;
# - the s390x builds of the libraries the project uses (libicu-dev:s390x,
#   libdb5.3-dev:s390x, ...) and what they need at run time, unpacked into a
#   sysroot, $VEXA_S390X_SYSROOT (default /usr/local/s390x-linux-gnu/sysroot).
#   They are not installed with dpkg as foreign-architecture packages: a
#   multi-arch library must have the same version on both architectures,
#   and Debian's security archive no longer builds s390x, so the host's
#   security updates (libc6, libssl3, linux-libc-dev, ...) have no s390x
#   twin. The sysroot lives under /usr, which every simulated board shares
#   with the host, so s390x programs find their libraries inside boards too;
# - qemu's s390x interpreter registered with the kernel's binfmt_misc
#   (mounted at /proc/sys/fs/binfmt_misc first when it is not), so s390x
#   programs run directly, also inside the boards.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
sysroot=${VEXA_S390X_SYSROOT:-/usr/local/s390x-linux-gnu/sysroot}
cache=${VEXA_S390X_DEBS:-/var/cache/vexa-s390x}

"$top/scripts/setup.sh" g++-s390x-linux-gnu qemu-user-static
export DEBIAN_FRONTEND=noninteractive

# The libraries the project builds against, as s390x packages.
DEV_PACKAGES="libicu-dev libdb5.3-dev libjsoncpp-dev libcurl4-openssl-dev nettle-dev libgmp-dev
libcrypt-dev libgtest-dev libgmock-dev libssl-dev"
# Supplied by the cross toolchain's runtime in /usr/s390x-linux-gnu.
TOOLCHAIN_PACKAGES="libc6 libc6-dev linux-libc-dev libgcc-s1 gcc-12-base libstdc++6 libstdc++-12-dev libgcc-12-dev
libasan8 libubsan1 libatomic1 libgomp1 libitm1 liblsan0 libtsan2 libquadmath0 libcc1-0 libc-dev-bin"

# The s390x package lists (the architecture is only added so that apt
# knows its packages; nothing is installed for it).
if ! dpkg --print-foreign-architectures | grep -qx s390x; then
    dpkg --add-architecture s390x
    apt-get update -qq
elif ! apt-cache show libicu72:s390x >/dev/null 2>&1; then
    apt-get update -qq
fi

# The s390x packages: the libraries and everything they depend on, less
# what the toolchain supplies.
wanted=$(for p in $DEV_PACKAGES; do echo "$p:s390x"; done)
# shellcheck disable=SC2086
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $wanted 2>/dev/null | sed -n 's/^\([a-z0-9][^ <>]*\):s390x$/\1/p' | sort -u)
skip=" $(echo $TOOLCHAIN_PACKAGES) "
# Only packages built for s390x (not virtual names, not arch: all ones such
# as the debconf tools), at their candidate versions.
# shellcheck disable=SC2046
packages=$(apt-cache policy $(for p in $closure; do
    case $skip in *" $p "*) ;; *) echo "$p:s390x" ;; esac
done) | awk '/^[^ ].*:$/ { name = substr($1, 1, length($1) - 1) }
             /^  Candidate:/ && $2 != "(none)" { print name "=" $2 }')
stamp=$(echo "$packages" | tr ' ' '\n' | sort)
if [ -f "$sysroot/.packages" ] && [ "$(cat "$sysroot/.packages")" = "$stamp" ]; then
    echo "setup-s390x: sysroot $sysroot is current"
else
    echo "setup-s390x: unpacking $(echo "$packages" | wc -w) s390x packages into $sysroot"
    mkdir -p "$cache"
    chown _apt "$cache" 2>/dev/null || true
    # shellcheck disable=SC2086
    (cd "$cache" && apt-get download -qq $packages)
    rm -rf "$sysroot"
    mkdir -p "$sysroot"
    for p in $packages; do
        name=${p%%:*}
        version=${p#*=}
        deb="$cache/${name}_$(echo "$version" | sed 's/:/%3a/')_s390x.deb"
        dpkg-deb -x "$deb" "$sysroot"
    done
    # Absolute links (a library's development name pointing to
    # /lib/s390x-linux-gnu/...) are made to point inside the sysroot.
    find "$sysroot" -type l | while read -r link; do
        target=$(readlink "$link")
        case $target in
        /*) ln -sfn "$sysroot$target" "$link" ;;
        esac
    done
    echo "$stamp" >"$sysroot/.packages"
fi

# s390x programs run directly through qemu's interpreter.
if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-s390x ]; then
    cat /usr/lib/binfmt.d/qemu-s390x.conf >/proc/sys/fs/binfmt_misc/register
fi
echo "setup-s390x: s390x programs run through $(sed -n 's/^interpreter //p' /proc/sys/fs/binfmt_misc/qemu-s390x)"
