#!/usr/bin/env bash
# Builds everything and runs every test: unit tests and program tests
# against the virtual adapter. Where the cross compilers and their runners
# are installed, the same again for the other targets:
#   windows-x64, windows-x86   MinGW-w64 and Wine (stdcall D2XX entry points
#                              on the 32-bit one)
#   linux-aarch64, linux-armhf Debian's ARM cross compilers and qemu-user
# and, built only (nothing here runs them), checked by
# scripts/check-macos.py:
#   macos-x86_64, macos-arm64  zig
# TOLVANE_WINDOWS=off leaves the Windows builds out, TOLVANE_ARM=off the ARM
# ones, TOLVANE_MACOS=off the macOS ones. Each leg says how long it took.
# As root it first installs what is missing (scripts/setup.sh --platforms).
# Tests run several at a time (scripts/prologue.sh says how many).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prologue.sh

prepare --show --platforms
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

if [ "${TOLVANE_MACOS:-on}" != off ]; then
    zig_dir=${TOLVANE_ZIG_DIR:-$HOME/.cache/tolvane/zig-$(sed -n 's/^version=//p' cmake/toolchains/macos/zig.txt)}
    if [ -x "$zig_dir/zig" ] && have llvm-ar-14 && have python3; then
        for architecture in x86_64 arm64; do
            SECONDS=0
            cmake --preset "macos-$architecture"
            cmake --build --preset "macos-$architecture"
            python3 scripts/check-macos.py "build/macos-$architecture" "$architecture"
            echo "macos-$architecture: built and checked in ${SECONDS} s (macos: build only)"
        done
    else
        echo "No zig in $zig_dir, or no llvm-14 or python3: the macOS builds were not made" >&2
    fi
fi
