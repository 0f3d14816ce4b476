#!/usr/bin/env bash
# Builds everything and runs every test: unit tests and program tests
# against the virtual adapter. Where the MinGW-w64 cross compilers and Wine
# are installed, the same again for Windows: the 64-bit build, and the
# 32-bit one (stdcall D2XX entry points), their tests run under Wine.
# TOLVANE_WINDOWS=off leaves the Windows builds out.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
SECONDS=0
cmake --preset linux
cmake --build --preset linux
ctest --preset linux
echo "Linux: built and tested in ${SECONDS} s"

have() { command -v "$1" >/dev/null 2>&1; }
[ "${TOLVANE_WINDOWS:-on}" != off ] || exit 0

# windows_leg PRESET: builds it; runs its tests when Wine runs its programs.
windows_leg() {
    SECONDS=0
    cmake --preset "$1"
    cmake --build --preset "$1"
    # Makes the build's Wine prefix up front, and shows that Wine runs this
    # kind of program at all (32-bit ones need wine32).
    local said
    if ! said=$(cmake/toolchains/wine-run.sh "$PWD/build/$1/wine-prefix" "build/$1/tolvane.exe" -h 2>&1); then
        echo "$said" | tail -n 5 >&2
        echo "$1: built in ${SECONDS} s; Wine does not run its programs here, so its tests did not run" >&2
        return 0
    fi
    ctest --preset "$1"
    echo "$1: built and tested under Wine in ${SECONDS} s"
}

if have x86_64-w64-mingw32-g++ && have wine; then
    windows_leg windows-x64
else
    echo "No MinGW-w64 (x86_64-w64-mingw32-g++) or Wine: the Windows build was not tested" >&2
fi
if have i686-w64-mingw32-g++ && have wine; then
    windows_leg windows-x86
fi
