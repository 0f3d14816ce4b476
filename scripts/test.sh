#!/usr/bin/env bash
# Builds everything and runs every test: unit tests and program tests
# against the virtual adapter. Where the cross compilers and their runners
# are installed, the same again for the other targets:
#   windows-x64, windows-x86   MinGW-w64 and Wine (stdcall D2XX entry points
#                              on the 32-bit one)
#   linux-aarch64, linux-armhf Debian's ARM cross compilers and qemu-user
# TOLVANE_WINDOWS=off leaves the Windows builds out, TOLVANE_ARM=off the ARM
# ones. Each leg says how long it took.
#
# Tests run several at a time: most of them wait (100 ms and 500 ms pauses,
# 1000 ms read time-outs) rather than compute, so the default is four per
# core, at most 16 (CTEST_PARALLEL_LEVEL, or TOLVANE_TEST_JOBS, sets it).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${TOLVANE_TEST_JOBS:-${CTEST_PARALLEL_LEVEL:-}}
if [ -z "$jobs" ]; then
    jobs=$(($(nproc) * 4))
    [ "$jobs" -le 16 ] || jobs=16
fi

scripts/setup.sh --platforms
SECONDS=0
cmake --preset linux
cmake --build --preset linux
ctest --preset linux -j "$jobs"
echo "linux: built and tested in ${SECONDS} s"

have() { command -v "$1" >/dev/null 2>&1; }

# cross_leg PRESET RUNNER...: builds it; runs its tests when RUNNER runs its
# programs here (asked with tolvane -h), else says why not.
cross_leg() {
    local preset=$1
    shift
    SECONDS=0
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    local program=build/$preset/tolvane
    [ -f "$program.exe" ] && program=$program.exe
    local said
    if ! said=$("$@" "$program" -h 2>&1); then
        echo "$said" | tail -n 5 >&2
        echo "$preset: built in ${SECONDS} s; its programs do not run here, so its tests did not run" >&2
        return 0
    fi
    ctest --preset "$preset" -j "$jobs"
    echo "$preset: built and tested in ${SECONDS} s"
}

if [ "${TOLVANE_WINDOWS:-on}" != off ]; then
    # The Wine runner also makes the build's Wine prefix up front.
    if have x86_64-w64-mingw32-g++ && have wine; then
        cross_leg windows-x64 cmake/toolchains/wine-run.sh "$PWD/build/windows-x64/wine-prefix"
    else
        echo "No MinGW-w64 (x86_64-w64-mingw32-g++) or Wine: the Windows build was not tested" >&2
    fi
    if have i686-w64-mingw32-g++ && have wine; then
        cross_leg windows-x86 cmake/toolchains/wine-run.sh "$PWD/build/windows-x86/wine-prefix"
    fi
fi

if [ "${TOLVANE_ARM:-on}" != off ]; then
    if have aarch64-linux-gnu-g++ && have qemu-aarch64; then
        cross_leg linux-aarch64 qemu-aarch64 -L /
    else
        echo "No g++-aarch64-linux-gnu or qemu-user: the 64-bit ARM build was not tested" >&2
    fi
    if have arm-linux-gnueabihf-g++ && have qemu-arm; then
        cross_leg linux-armhf qemu-arm -L /
    else
        echo "No g++-arm-linux-gnueabihf or qemu-user: the 32-bit ARM build was not tested" >&2
    fi
fi
