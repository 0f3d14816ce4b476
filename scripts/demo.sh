#!/usr/bin/env bash
# The main job on the virtual adapter. Builds only what it runs (the
# program, the virtual adapter and a sample image; not the tests), then
# lists the adapters, reports the chip of the node behind adapter VA000001
# at address 4660 (0x1234), writes the image to it, and shows that the
# node's flash holds exactly the image. Each command is printed as it can
# be typed again by hand from the repository's root, environment included.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/flash-check.sh
. scripts/prologue.sh

build=build/linux
prepare -- tolvane virtual_adapter sample_image

# The bench: sim/demo.scenario, and where the node's flash and the virtual
# adapter's log go.
bench="$build/demo"
mkdir -p "$bench"
rm -f "$bench/flash.bin" "$bench/virtual-adapter.log"
{
  cat sim/demo.scenario
  echo "flash file=\"$PWD/$bench/flash.bin\""
  echo "log file=\"$PWD/$bench/virtual-adapter.log\""
} >"$bench/scenario.txt"

environment=(TOLVANE_D2XX="$build/virtual-adapter/libftd2xx.so" TOLVANE_VIRTUAL_SCENARIO="$bench/scenario.txt")
image="$build/sample/sample-JN5168.bin"

# run ARGS...: prints the command line, then runs exactly that.
run() {
  show_command "${environment[@]}" "$build/tolvane" "$@"
  env "${environment[@]}" "$build/tolvane" "$@"
  echo
}
run -s
echo "# The virtual adapters show the COM ports that FTDI's library for Windows gives (sim/demo.scenario)."
echo "# FTDI's library for Linux shows Port: (null); name the adapter by its serial number, as here (or index, -p 0)."
run -p VA000001 -a 4660 -d
run -p VA000001 -a 4660 -w "$image"

expect_flash "$image" "$bench/flash.bin"
echo "The virtual adapter's log of every D2XX call and frame: $bench/virtual-adapter.log"
