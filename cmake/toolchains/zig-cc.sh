#!/bin/sh
# zig's C or C++ compiler for one target, the compiler of the macOS
# toolchain files, with zig's cache (its libc++ for each target, built on
# first use) in a folder of the build's own.
#
#   zig-cc.sh ZIG CACHE cc|c++ TARGET [ARGUMENTS...]
set -eu
[ $# -ge 4 ] || { echo "usage: $0 ZIG CACHE cc|c++ TARGET [ARGUMENTS...]" >&2; exit 2; }
zig=$1 cache=$2 tool=$3 target=$4
shift 4
export ZIG_GLOBAL_CACHE_DIR="$cache" ZIG_LOCAL_CACHE_DIR="$cache"
exec "$zig" "$tool" -target "$target" "$@"
