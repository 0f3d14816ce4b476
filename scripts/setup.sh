#!/usr/bin/env bash
# Installs what building and testing need, where it is missing (Debian
# packages): a C++17 compiler, CMake, Ninja and GoogleTest; nlohmann-json
# and OpenSSL's libcrypto for tolvane-batch; and, for the serial-port
# library and its tests, libserialport with pkg-config, and strace (a test
# shows with it that listing opens no port).
#
# With --platforms, also what the other legs of scripts/test.sh and the
# package checks need: MinGW-w64 and Wine (32-bit Wine from the i386
# architecture) for the Windows builds, Debian's ARM cross compilers with
# GoogleTest's sources, qemu-user and the ARM libcrypto (multiarch) for the
# ARM Linux builds, scdoc for the man page. TOLVANE_WINDOWS=off or TOLVANE_ARM=off leaves those out.
#
# Run as root, or have the packages installed already. Without root, a
# missing compiler, CMake, Ninja or GoogleTest stops here; anything else
# missing only leaves its part out, and says so.
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev nlohmann-json3-dev libssl-dev)
optional=(pkg-config libserialport-dev strace)
if [ "${1:-}" = --platforms ]; then
  optional+=(scdoc dpkg-dev man-db)
  if [ "${TOLVANE_ARM:-on}" != off ]; then
    optional+=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf googletest qemu-user libssl-dev:arm64 libssl-dev:armhf)
  fi
  if [ "${TOLVANE_WINDOWS:-on}" != off ]; then
    optional+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386)
  fi
fi

absent() {
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done
}
mapfile -t missing < <(absent "${packages[@]}")
mapfile -t missingOptional < <(absent "${optional[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#missingOptional[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Missing packages: ${missing[*]}. Install them (as root: apt-get install ${missing[*]}) and run again." >&2
    exit 1
  fi
  echo "Not installed, so their part is left out: ${missingOptional[*]} (as root: apt-get install ${missingOptional[*]})." >&2
  exit 0
fi

for package in "${missingOptional[@]}"; do
  case $package in
    *:i386) dpkg --add-architecture i386 ;;
    *:arm64) dpkg --add-architecture arm64 ;;
    *:armhf) dpkg --add-architecture armhf ;;
  esac
done
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" "${missingOptional[@]}"
