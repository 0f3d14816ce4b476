#!/usr/bin/env bash
# The main job on the virtual adapter: builds the program, the virtual
# adapter and a sample image; lists the adapters, reports the node's chip,
# writes the image to node 4660 (0x1234) behind COM3, and shows that the
# node's flash holds exactly the image.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/flash-check.sh
. scripts/prologue.sh

prepare

build=build/linux
bench="$build/demo"
mkdir -p "$bench"
rm -f "$bench/flash.bin"
{ cat sim/demo.scenario; echo "flash file=\"$PWD/$bench/flash.bin\""; } >"$bench/scenario.txt"

export LD_LIBRARY_PATH="$PWD/$build/virtual-adapter"
export TOLVANE_VIRTUAL_SCENARIO="$PWD/$bench/scenario.txt"
export TOLVANE_VIRTUAL_LOG="$PWD/$bench/virtual-adapter.log"
rm -f "$TOLVANE_VIRTUAL_LOG"
image="$build/sample/sample-JN5168.bin"

run() {
  echo "\$ tolvane $*"
  "$build/tolvane" "$@"
  echo
}
run -s
run -p COM3 -a 4660 -d
run -p COM3 -a 4660 -w "$image"

expect_flash "$image" "$bench/flash.bin"
echo "The virtual adapter's log: $TOLVANE_VIRTUAL_LOG"
