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
# and, as root, the real USB stack under QEMU (scripts/usb-rig.sh).
# TOLVANE_WINDOWS=off leaves the Windows builds out, TOLVANE_ARM=off the ARM
# ones, TOLVANE_MACOS=off the macOS ones, TOLVANE_USB=off the USB rig.
# Every leg runs even when one before it failed; the run ends with a line
# per leg (passed, failed or skipped, and its seconds) and a count over all
# legs, and fails when any leg failed. A leg whose tools are missing is skipped and says why.
# As root it first installs what is missing (scripts/setup.sh --platforms).
# Tests run several at a time (scripts/prologue.sh says how many).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prologue.sh

install_packages --platforms

have() { command -v "$1" >/dev/null 2>&1; }

# A leg's own function returns this when it could not run here.
skip=77
results=()
passed=0 failed=0 skipped=0

# leg NAME COMMAND...: runs one leg in a subshell that stops at its first
# failing step, and notes how it ended; the legs after it run regardless.
leg() {
    local name=$1 status
    shift
    SECONDS=0
    echo "== $name" >&2
    set +e
    (set -e; "$@")
    status=$?
    set -e
    local seconds=$SECONDS outcome
    case $status in
        0) outcome=passed; passed=$((passed + 1)) ;;
        "$skip") outcome=skipped; skipped=$((skipped + 1)) ;;
        *) outcome=failed; failed=$((failed + 1)) ;;
    esac
    results+=("$(printf '%-16s %-8s %5d s' "$name" "$outcome" "$seconds")")
}

linux_leg() {
    cmake --preset linux
    cmake --build --preset linux
    ctest --preset linux -j "$jobs"
}

# cross_leg PRESET RUNNER...: builds it; runs its tests when RUNNER runs its
# programs here (asked with tolvane -h), else says why not and is skipped.
cross_leg() {
    local preset=$1
    shift
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    local program=build/$preset/tolvane
    [ -f "$program.exe" ] && program=$program.exe
    local said
    if ! said=$("$@" "$program" -h 2>&1); then
        echo "$said" | tail -n 5 >&2
        echo "$preset: built; its programs do not run here, so its tests did not run" >&2
        return $skip
    fi
    ctest --preset "$preset" -j "$jobs"
}

# missing WHAT: says what a leg lacks, and skips it.
missing() {
    echo "$1" >&2
    return $skip
}

macos_leg() {
    local architecture=$1
    cmake --preset "macos-$architecture"
    cmake --build --preset "macos-$architecture"
    python3 scripts/check-macos.py "build/macos-$architecture" "$architecture"
}

leg linux linux_leg

if [ "${TOLVANE_WINDOWS:-on}" != off ]; then
    # The Wine runner also makes the build's Wine prefix up front.
    if have x86_64-w64-mingw32-g++ && have wine; then
        leg windows-x64 cross_leg windows-x64 cmake/toolchains/wine-run.sh "$PWD/build/windows-x64/wine-prefix"
    else
        leg windows-x64 missing "No MinGW-w64 (x86_64-w64-mingw32-g++) or Wine: the Windows build was not tested"
    fi
    if have i686-w64-mingw32-g++ && have wine; then
        leg windows-x86 cross_leg windows-x86 cmake/toolchains/wine-run.sh "$PWD/build/windows-x86/wine-prefix"
    else
        leg windows-x86 missing "No MinGW-w64 (i686-w64-mingw32-g++) or Wine: the 32-bit Windows build was not tested"
    fi
fi

if [ "${TOLVANE_ARM:-on}" != off ]; then
    if have aarch64-linux-gnu-g++ && have qemu-aarch64; then
        leg linux-aarch64 cross_leg linux-aarch64 qemu-aarch64 -L /
    else
        leg linux-aarch64 missing "No g++-aarch64-linux-gnu or qemu-user: the 64-bit ARM build was not tested"
    fi
    if have arm-linux-gnueabihf-g++ && have qemu-arm; then
        leg linux-armhf cross_leg linux-armhf qemu-arm -L /
    else
        leg linux-armhf missing "No g++-arm-linux-gnueabihf or qemu-user: the 32-bit ARM build was not tested"
    fi
fi

if [ "${TOLVANE_MACOS:-on}" != off ]; then
    zig_dir=${TOLVANE_ZIG_DIR:-$HOME/.cache/tolvane/zig-$(sed -n 's/^version=//p' cmake/toolchains/macos/zig.txt)}
    for architecture in x86_64 arm64; do
        if [ -x "$zig_dir/zig" ] && have llvm-ar-14 && have python3; then
            leg "macos-$architecture" macos_leg "$architecture"
        else
            leg "macos-$architecture" missing "No zig in $zig_dir, or no llvm-14 or python3: the macOS builds were not made"
        fi
    done
fi

# The real USB stack: Linux under QEMU with emulated FT232s, through both
# libraries. Skipped, with the reason, where it cannot run (not root, no
# QEMU or no kernel package).
if [ "${TOLVANE_USB:-on}" != off ]; then
    leg usb scripts/usb-rig.sh
fi

echo
echo "Legs (macos: built and checked only):"
printf '  %s\n' "${results[@]}"
echo "legs: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
