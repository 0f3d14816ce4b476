#!/usr/bin/env bash
# Installs what building and testing need, where it is missing: a C++17
# compiler, CMake, Ninja and GoogleTest (Debian packages); and, for the
# serial-port library and its tests, libserialport with pkg-config. Run as
# root, or have the packages installed already; without root a missing
# libserialport only leaves that library out.
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev)
optional=(pkg-config libserialport-dev)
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
  echo "Without ${missingOptional[*]} the serial-port library is not built (as root: apt-get install ${missingOptional[*]})." >&2
  exit 0
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" "${missingOptional[@]}"
