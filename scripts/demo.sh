#!/usr/bin/env bash
# The main job on the virtual adapter: builds the program and the virtual
# adapter, lists the virtual adapters, opens one and reports its node.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux >/dev/null

export LD_LIBRARY_PATH="$PWD/build/linux/virtual-adapter"
tolvane=build/linux/tolvane

echo "\$ tolvane -s"
"$tolvane" -s
echo
echo "\$ tolvane -p COM3 -d"
"$tolvane" -p COM3 -d
