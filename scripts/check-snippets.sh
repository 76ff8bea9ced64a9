#!/bin/sh
# Runs every shell snippet of README.md and doc/*.md as written:
#   scripts/check-snippets.sh [BUILD_DIR]      (default: build; the test command runs it)
# A snippet is a fenced block whose info string is "sh". Each runs with
# `sh -eu` in a scratch folder of its own that looks like the top of the
# tree (a link to each top-level entry, build/ being BUILD_DIR), so that it
# may make boards and files of its own there; the folder is removed after.
# A fenced block marked "sh-long" is one of the long or interactive entry
# points (the two commands, the big-endian suite, fuzzing, the benchmarks,
# the settings page's server): it is not run, but each script it starts
# must exist and be executable. Snippets that need a board make their own.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d /tmp/vexa-snippets.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Each snippet goes to $work/snippets/NNNN.sh (or .sh-long), its origin
# (file:line) to NNNN.where.
mkdir "$work/snippets"
cd "$top"
awk -v out="$work/snippets" '
    /^```/ {
        if (kind != "") { close(name); kind = ""; next }
        info = substr($0, 4)
        kind = "other"
        if (info == "sh" || info == "sh-long") {
            kind = info
            name = sprintf("%s/%04d.%s", out, ++n, kind)
            where = sprintf("%s/%04d.where", out, n)
            print FILENAME ":" FNR > where
            close(where)
        }
        next
    }
    kind == "sh" || kind == "sh-long" { print > name }
' README.md doc/*.md

failed=0
ran=0
for snippet in "$work"/snippets/*.sh "$work"/snippets/*.sh-long; do
    [ -e "$snippet" ] || continue
    label=$(cat "${snippet%.*}.where")
    case $snippet in
    *.sh-long)
        for script in $(grep -o '\(\./\)\?\(scripts\|bench\|eventsetting/www\)/[A-Za-z0-9_./-]*\.sh' "$snippet"); do
            [ -x "$top/$script" ] || { echo "FAIL $label: $script is not an executable script" >&2; failed=1; }
        done
        continue ;;
    esac
    scratch=$work/run
    mkdir "$scratch"
    for entry in "$top"/* "$top"/.ci; do
        [ "$(basename "$entry")" = build ] || ln -s "$entry" "$scratch/$(basename "$entry")"
    done
    ln -s "$build" "$scratch/build"
    start=$(date +%s)
    if (cd "$scratch" && sh -eu "$snippet") >"$work/out" 2>&1; then
        echo "-- $label: ok ($(($(date +%s) - start)) s)"
    else
        echo "FAIL $label:" >&2
        sed 's/^/    /' "$snippet" >&2
        echo "  output:" >&2
        tail -n 30 "$work/out" | sed 's/^/    /' >&2
        failed=1
    fi
    ran=$((ran + 1))
    rm -rf "$scratch"
done
[ "$failed" -eq 0 ] || exit 1
echo "-- $ran snippets ran as written"
