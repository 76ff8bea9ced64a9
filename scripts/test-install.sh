#!/bin/sh
# The installation as a user of the system sees it, from a built tree:
#   scripts/test-install.sh [BUILD_DIR]        (default: build)
# 1. `cmake --install --prefix P` into a staging prefix: the programs, the
#    libraries with their sonames, the headers, the pkg-config files, the
#    converter tables and the manual pages are where they belong;
# 2. a small C program is built against the installed headers and libraries
#    through pkg-config and run in a board (its converter tables found in
#    P/share/icu), another links the static library through
#    `pkg-config --static`, and the installed programs run in a board;
# 3. `cpack -G DEB` makes the Debian packages vexa, vexa-dev and
#    vexa-dbgsym: stripped files in vexa, their debug symbols in
#    vexa-dbgsym, lintian without an error or an unexplained warning; vexa and vexa-dev are installed
#    into a board with dpkg (the board's own package database; the host's
#    root is never touched), the programs run there, and both are purged
#    again without leaving a file behind.
# As root, on Debian 12, after a build.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
boardsim=$build/sim/boardsim
work=$build/install-check
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "test-install: $*" >&2
    exit 1
}

# Compares a command's output with the expected text.
expect() {
    what=$1
    expected=$2
    actual=$3
    [ "$actual" = "$expected" ] || fail "$what: expected
$expected
got
$actual"
    echo "-- $what: ok"
}

echo "== install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
icu=$(ls -d "$prefix"/share/icu/icudt72?)
for f in bin/updater bin/zonelist bin/eventsetting bin/disktune \
         lib/libvexa.so.1.0.0 lib/libvexa.so.1 lib/libvexa.so lib/libvexa.a \
         lib/libvexasdk.so.1.0.0 lib/libvexasdk.so.1 lib/libvexasdk.so \
         lib/pkgconfig/vexa.pc lib/pkgconfig/vexasdk.pc \
         include/vexa.h include/vexa/list.h include/vexa/unicode.h include/vexasdk.h \
         share/man/man8/updater.8 share/man/man1/zonelist.1 share/man/man8/eventsetting.8 \
         share/man/man8/disktune.8; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# boardsim runs from the build tree only: neither it nor its page is installed.
[ ! -e "$prefix/share/man/man1/boardsim.1" ] || fail "boardsim.1 installed without boardsim"
# The installation writes nothing into the build tree.
written=$(find "$build" -newer "$work" -type f ! -path "$work/*" ! -name '.ninja_*' ! -name 'install_manifest*.txt' | head -n 1)
[ -z "$written" ] || fail "cmake --install wrote into the build tree: $written"
[ "$(ls "$icu"/vexa_*.cnv | wc -l)" -eq 24 ] || fail "converter tables missing in $icu"
expect "header set" "$(ls "$top/sdk/include/vexa")" "$(ls "$prefix/include/vexa")"
for lib in vexa vexasdk; do
    soname=$(readelf -d "$prefix/lib/lib$lib.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    expect "soname of lib$lib" "lib$lib.so.1" "$soname"
done
for program in updater zonelist eventsetting disktune; do
    runpath=$(readelf -d "$prefix/bin/$program" | sed -n 's/.*R[UN]*PATH.*\[\(.*\)\]/\1/p')
    case $runpath in
    *"$build"*) fail "$program still looks for libraries in the build tree: $runpath" ;;
    esac
done
for page in "$prefix"/share/man/man*/*; do
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "manual page $page: $warnings"
done

echo "== build against the installed library through pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
expect "pkg-config prefix (relocatable)" "$prefix" "$(cd "$(pkg-config --variable=prefix vexasdk)" && pwd)"
# shellcheck disable=SC2046
${CC:-cc} -std=c11 -Wall -Wextra -Werror "$top/tests/install/install_probe.c" -o "$work/install_probe" \
    $(pkg-config --cflags --libs vexasdk) -Wl,-rpath,"$prefix/lib"
unset PKG_CONFIG_PATH
probe_expected="list 2 items: 00 00 02 00 00 00 00 02 00 00 01 d5 00 00 00 00 00 00 01 f5 00 00 01 ff 00 00 01 fa 00 00 01 f5
mac roman: café
arrays: 0"
# The board's own /usr/vexa/share/icu is removed first: the tables come
# from the prefix the library is installed under.
expect "installed library in a board" "$probe_expected" \
    "$("$boardsim" test --bind "$work" -- /bin/sh -c 'rm -rf /usr/vexa/share/icu && exec "$0"' "$work/install_probe")"

# A C program linked with the static library: pkg-config --static names
# everything it needs, the C++ runtime included.
printf '%s\n' '#include <stdio.h>' '#include "vexa.h"' 'int main(void) {' \
    '    SzList *psl = PslVLIBSzListAlloc(512);' \
    '    if (!psl || VLIBSzListPush(&psl, "alpha") < 0) return 1;' \
    '    printf("static: %d item, %s\n", psl->nItem, SzVLIBSzListGet(psl, 0));' \
    '    VLIBSzListFree(psl);' '    return 0;' '}' >"$work/static_probe.c"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
${CC:-cc} -std=c11 -Wall -Wextra -Werror "$work/static_probe.c" -o "$work/static_probe" \
    $(pkg-config --static --cflags vexa) $(pkg-config --static --libs vexa | sed 's/-lvexa /-l:libvexa.a /')
unset PKG_CONFIG_PATH
if readelf -d "$work/static_probe" | grep -q 'NEEDED.*libvexa'; then
    fail "static_probe is linked with the shared libvexa"
fi
expect "static library from C" "static: 1 item, alpha" "$("$boardsim" test --bind "$work" -- "$work/static_probe")"

echo "== the installed programs in a board"
status=0
out=$("$boardsim" test --bind "$prefix" -- "$prefix/bin/updater" -h) || status=$?
expect "updater -h" "Vexa firmware updater
updater [-h][-g][-v vol]
 -g: for group update
 -v: specify an avaible volume for upgrade task.
status 0" "$out
status $status"
out=$("$boardsim" test --bind "$prefix" --raid no -- /bin/sh -c \
    "'$prefix/bin/disktune'; echo status \$?; REQUEST_METHOD=GET REMOTE_USER=admin '$prefix/bin/eventsetting' | head -n 1 | tr -d '\r'")
expect "disktune, eventsetting" "status 0
Status: 200 OK" "$out"
out=$("$boardsim" test --bind "$prefix" --bind "$build" -- /bin/sh -c \
    "'$build/sim/peers/zipresponder' --ready /tmp/ready Alpha Beta & while [ ! -e /tmp/ready ]; do sleep 0.05; done
     '$prefix/bin/zonelist'; kill \$!")
expect "zonelist" "Alpha
Beta" "$out"

echo "== the Debian packages"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$build"/package/vexa_*.deb)
dev=$(ls "$build"/package/vexa-dev_*.deb)
dbgsym=$(ls "$build"/package/vexa-dbgsym_*.ddeb)
for package in "$deb" "$dev" "$dbgsym"; do
    echo "-- $(basename "$package"): $(dpkg-deb -f "$package" Installed-Size) KiB installed"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "-- vexa: Depends: $depends"
for lib in libicu libdb5.3 libjsoncpp libcurl libnettle libcrypt libc6; do
    case $depends in
    *"$lib"*) ;;
    *) fail "the package does not declare its dependency on $lib" ;;
    esac
done
case $(dpkg-deb -f "$dev" Depends) in
"vexa (= $(dpkg-deb -f "$deb" Version))"*) ;;
*) fail "vexa-dev does not depend on its own vexa" ;;
esac
case $(dpkg-deb -f "$deb" Maintainer) in
*localhost*) fail "the maintainer is a local address" ;;
esac
listing() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$'; }
listing "$deb" >"$work/deb-files"
listing "$dev" >"$work/dev-files"
for f in /usr/vexa/bin/updater /usr/vexa/lib/libvexa.so.1 /usr/vexa/share/man/man8/updater.8 \
         /usr/share/doc/vexa/copyright /usr/share/doc/vexa/changelog.gz; do
    grep -qx "$f" "$work/deb-files" || fail "$f is not in vexa"
done
grep -q '^/usr/vexa/share/icu/icudt72./vexa_mac_japanese.cnv$' "$work/deb-files" ||
    fail "the converter tables are not in the package"
for f in /usr/vexa/include/vexa.h /usr/vexa/lib/libvexa.so /usr/vexa/lib/libvexa.a /usr/vexa/lib/pkgconfig/vexa.pc \
         /usr/share/doc/vexa-dev/copyright; do
    grep -qx "$f" "$work/dev-files" || fail "$f is not in vexa-dev"
done
grep -q '/include/\|\.a$\|/pkgconfig/' "$work/deb-files" && fail "development files in vexa"
# Stripped files in vexa, the debug symbols of each in vexa-dbgsym.
mkdir "$work/deb-tree" "$work/dbgsym-tree"
dpkg-deb -x "$deb" "$work/deb-tree"
dpkg-deb -x "$dbgsym" "$work/dbgsym-tree"
for f in "$work"/deb-tree/usr/vexa/bin/* "$work"/deb-tree/usr/vexa/lib/lib*.so.1.0.0; do
    readelf -S "$f" | grep -q '\.debug_info' && fail "$(basename "$f") is not stripped"
    id=$(readelf -n "$f" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    debug=$(echo "$id" | sed 's|^\(..\)\(.*\)|/usr/lib/debug/.build-id/\1/\2.debug|')
    readelf -S "$work/dbgsym-tree$debug" 2>/dev/null | grep -q '\.debug_info' ||
        fail "no debug symbols of $(basename "$f") in vexa-dbgsym"
done
echo "-- vexa stripped, its debug symbols in vexa-dbgsym: ok"
# Lintian: no error; the warnings that remain are each named with their
# reason in doc/install.md (the appliance's own prefix, mainly).
for package in "$deb" "$dev" "$dbgsym"; do
    lintian --fail-on error --suppress-tags-from-file "$top/packaging/lintian-known" "$package" >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log" >&2; fail "lintian: errors in $(basename "$package")"; }
    # Run as root (CI), lintian first says that it is: not a tag.
    sed -i '/^running with root privileges is not recommended!$/d' "$work/lintian.log"
    if [ -s "$work/lintian.log" ]; then
        cat "$work/lintian.log" >&2
        fail "lintian: a tag not named in packaging/lintian-known (and doc/install.md)"
    fi
done
echo "-- lintian: no error, no tag beyond the known ones"

# The board gets a package database of its own, holding the host's entries
# of the packages the .debs depend on: they are what the board runs with
# (its /usr is the host's).
board=$work/board
"$boardsim" create "$board" >/dev/null
admin=$board/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
: >"$admin/available"
all_depends="$depends, $(dpkg-deb -f "$dev" Depends | sed 's/vexa ([^)]*),//')"
for dep in $(echo "$all_depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | sort -u); do
    # The host's own architecture's instance where another is installed too
    # (multiarch: a plain name is then ambiguous).
    { dpkg-query -s "$dep:$(dpkg --print-architecture)" 2>/dev/null || dpkg-query -s "$dep" 2>/dev/null; } \
        >>"$admin/status" && echo >>"$admin/status" || true
    for list in /var/lib/dpkg/info/"$dep".list /var/lib/dpkg/info/"$dep":*.list; do
        [ -e "$list" ] && cp "$list" "$admin/info/"
    done
done
# The board's /usr is the host's and read-only, and dpkg cannot leave out a
# package's document folder (/usr/share/doc): the board gets copies of the
# two packages without it, everything else as built.
board_packages=""
for package in "$deb" "$dev"; do
    raw=$work/raw-$(basename "$package" .deb)
    rm -rf "$raw"
    dpkg-deb -R "$package" "$raw"
    rm -rf "$raw/usr/share/doc"
    rmdir -p "$raw/usr/share" 2>/dev/null || true
    sed -i '\| usr/share/doc/|d' "$raw/DEBIAN/md5sums"
    dpkg-deb --root-owner-group -b "$raw" "$raw.deb" >/dev/null
    board_packages="$board_packages $raw.deb"
done
# shellcheck disable=SC2086
"$boardsim" run "$board" --bind "$work" -- dpkg -i $board_packages >"$work/dpkg-install.log" 2>&1 ||
    { cat "$work/dpkg-install.log" >&2; fail "dpkg -i in the board failed"; }
cat "$work/deb-files" "$work/dev-files" | grep -v '^/usr/share/doc/' >"$work/all-files"
while read -r f; do
    [ -e "$board$f" ] || [ -L "$board$f" ] || fail "$f missing in the board after dpkg -i"
done <"$work/all-files"
out=$("$boardsim" run "$board" --bind "$build" -- /bin/sh -c \
    "'$build/sim/peers/zipresponder' --ready /tmp/ready --my-zone Home Alpha & while [ ! -e /tmp/ready ]; do sleep 0.05; done
     /usr/vexa/bin/zonelist -m; kill \$!; /usr/vexa/bin/disktune; echo status \$?")
expect "the package's programs in the board" "Home
status 0" "$out"
"$boardsim" run "$board" -- dpkg -P vexa-dev vexa >"$work/dpkg-purge.log" 2>&1 ||
    { cat "$work/dpkg-purge.log" >&2; fail "dpkg -P in the board failed"; }
while read -r f; do
    if [ -e "$board$f" ] || [ -L "$board$f" ]; then fail "$f left in the board after dpkg -P"; fi
done <"$work/all-files"
[ -z "$(find "$board/usr/vexa" -path '*/bin/*' -o -path '*/lib/libvexa*' -o -path '*/include/*')" ] ||
    fail "files of the package left in the board"
echo "-- dpkg -i and dpkg -P in a board: ok"
rm -rf "$board"
echo "== install, pkg-config and packages: all passed"
