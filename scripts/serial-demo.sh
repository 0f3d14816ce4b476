#!/usr/bin/env bash
# The main job through the operating system's serial driver: the program on
# the project's serial-port D2XX library (TOLVANE_D2XX), on the slave side
# of a pseudo-terminal whose master the virtual node (pty-node) holds.
# Reports the chip, writes the sample image and shows that the node's flash
# holds exactly the image. Needs libserialport (Debian: libserialport-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/flash-check.sh
. scripts/prologue.sh

prepare

build=build/linux
library="$PWD/$build/serial/libtolvane-serial.so"
if [ ! -e "$library" ]; then
  echo "No $library: libserialport was not found when the build was configured (apt-get install libserialport-dev)." >&2
  exit 1
fi
bench="$build/serial-demo"
mkdir -p "$bench"
rm -f "$bench/flash.bin" "$bench/node.log"
cat >"$bench/scenario.txt" <<SCENARIO
node chip=0x07030008 loader=0x01 address=4660
flash file="$PWD/$bench/flash.bin"
log file="$PWD/$bench/node.log"
SCENARIO

# The node prints the slave's path, then answers until it is stopped.
coproc NODE { exec "$build/sim/pty-node" "$bench/scenario.txt"; }
trap 'kill "$NODE_PID" 2>/dev/null || true' EXIT
read -r pty <&"${NODE[0]}"
image="$build/sample/sample-JN5168.bin"

run() {
  show_command TOLVANE_D2XX="$library" "$build/tolvane" "$@"
  TOLVANE_D2XX="$library" "$build/tolvane" "$@"
  echo
}
echo "# $pty: a pseudo-terminal whose other end the virtual node holds while this demo runs. To type the"
echo "# commands again, start a node in another terminal: $(printf '%q' "$build/sim/pty-node") $(printf '%q' "$bench/scenario.txt")"
echo "# (it prints its own /dev/pts/N). A real adapter is named by its device, /dev/ttyUSB0."
run -p "$pty" -a 4660 -d
run -p "$pty" -a 4660 -w "$image"

expect_flash "$image" "$bench/flash.bin"
echo "The node's log (frames and the line settings it saw): $bench/node.log"
