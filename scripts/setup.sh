#!/usr/bin/env bash
# Installs what building and testing need, where it is missing: a C++17
# compiler, CMake, Ninja and GoogleTest (Debian packages). Run as root, or
# have the packages installed already.
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}. Install them (as root: apt-get install ${missing[*]}) and run again." >&2
  exit 1
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
