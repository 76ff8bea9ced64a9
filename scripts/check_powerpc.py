#!/usr/bin/env python3
"""Compiles every source file of the programs and the libraries for the board.

    scripts/check_powerpc.py SOURCE_DIR BUILD_DIR

The board is a 32-bit big-endian PowerPC. Each source file of libvexa, the
platform libraries and the four programs is compiled with Debian's
powerpc-linux-gnu-g++ with the flags, definitions and include directories
of its own compile command in BUILD_DIR/compile_commands.json (C++20, the
project's warnings as errors), less what belongs to the host: the
precompiled header, sanitizer options. The C library and the kernel headers
are the cross toolchain's; the dependency headers (ICU, Berkeley DB,
JsonCpp, libcurl, nettle, libxcrypt) are Debian's, which do not depend on
the word size. The static assertions of the 32-bit sizes fire here.
"""
import concurrent.futures
import glob
import json
import os
import shlex
import subprocess
import sys

COMPILER = "powerpc-linux-gnu-g++"
# Folders whose sources run on the board; tests/, the build tools and the
# simulator do not.
BOARD_DIRS = ("sdk/", "platform/", "updater/", "zonelist/", "eventsetting/", "disktune/")
HOST_ONLY = ("platform/icu/make_vexa_ucm.cpp",)


def dependency_headers(work):
    """A directory with the dependency headers that live in the host's
    /usr/include, which the cross compiler does not search (it must not:
    the host's C library headers are there too)."""
    deps = os.path.join(work, "include")
    os.makedirs(deps, exist_ok=True)
    links = {
        "unicode": "/usr/include/unicode",
        "db_185.h": "/usr/include/db_185.h",
        "db.h": "/usr/include/db.h",
        "nettle": "/usr/include/nettle",
        "crypt.h": "/usr/include/crypt.h",
    }
    curl = glob.glob("/usr/include/*/curl/curl.h") + glob.glob("/usr/include/curl/curl.h")
    if curl:
        links["curl"] = os.path.dirname(curl[0])
    for name, target in links.items():
        path = os.path.join(deps, name)
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)
    return deps


def board_command(entry, top, deps):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = [COMPILER, "-isystem", deps]
    skip = 0
    for i, arg in enumerate(args[1:], 1):
        if skip:
            skip -= 1
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = 1
            continue
        if arg == "-include" and args[i + 1].endswith("cmake_pch.hxx"):
            skip = 1
            continue
        if arg in ("-c", "-MD", "-MMD", "-Winvalid-pch", "-g", "-rdynamic") or "sanitize" in arg:
            continue
        if arg.startswith(("-I/usr/include", "-isystem/usr/include")) and not arg.endswith("jsoncpp"):
            continue
        if arg == entry["file"] or arg.endswith(".cpp"):
            continue
        out.append(arg)
    return out + ["-c", entry["file"], "-o", "/dev/null"]


def main():
    top, build = (os.path.realpath(a) for a in sys.argv[1:3])
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    deps = dependency_headers(os.path.join(build, "powerpc"))
    seen = set()
    jobs = []
    for entry in entries:
        rel = os.path.relpath(entry["file"], top)
        if (not rel.startswith(BOARD_DIRS) or "/tests/" in rel or rel in HOST_ONLY or
                not rel.endswith(".cpp") or rel in seen):
            continue
        seen.add(rel)
        jobs.append((rel, board_command(entry, top, deps), entry["directory"]))
    # Every source file of those folders must have been compiled.
    sources = {os.path.relpath(p, top) for d in BOARD_DIRS for p in glob.glob(os.path.join(top, d, "**", "*.cpp"),
                                                                             recursive=True)}
    sources = {s for s in sources if "/tests/" not in s and s not in HOST_ONLY}
    missing = sorted(sources - seen)
    if missing:
        print("check-powerpc: not in the build's compile commands: " + " ".join(missing), file=sys.stderr)
        return 1

    def compile_one(job):
        rel, command, directory = job
        result = subprocess.run(command, cwd=directory, capture_output=True, text=True)
        return rel, result.returncode, result.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for rel, status, errors in pool.map(compile_one, sorted(jobs)):
            if status != 0:
                failed += 1
                print(f"-- {rel}: FAILED\n{errors}", file=sys.stderr)
    print(f"check-powerpc: {len(jobs) - failed} of {len(jobs)} source files compile for the 32-bit PowerPC board")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
