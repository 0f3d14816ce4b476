#!/usr/bin/env bash
# Boots Linux under QEMU with an emulated FT232 (usb-serial, serial BRD0001)
# whose line is the project's pty-node, and runs one phase of guest.sh in the
# guest as root, in the host's own root file system (read-only over 9p).
#
#   tests/usb/rig.sh OUTDIR PHASE
#
# PHASE is one of guest.sh's (bound, unbound, quiet).
#
# OUTDIR (made if missing, emptied) is shared read-write with the guest at the
# same path. It ends up holding the guest's results (results.tsv and a folder
# per trial), the node's log and flash, QEMU's trace of the chip's control
# requests (trace.log), the host's marks between trials (marks.log), the
# guest's console and the host's notes (host.log).
#
# The guest asks the host for two things through OUTDIR/req/: a mark in the
# trace's clock, and an unplug of the adapter (QEMU's device_del) once the
# node has taken a given number of frames more than it had at the request.
#
# Needs qemu-system-x86, busybox-static, socat, kmod, cpio and npm
# (scripts/setup.sh --usb) and a build in build/linux. The guest kernel
# (Debian's linux-image-amd64 package), the initramfs and FTDI's D2XX library
# are prepared once in build/usb/cache (TOLVANE_USB_CACHE).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/usb
[ $# -eq 2 ] || { echo "usage: $0 OUTDIR PHASE" >&2; exit 2; }
out=$(mkdir -p "$1" && cd "$1" && pwd)
phase=$2
cache=${TOLVANE_USB_CACHE:-$root/build/usb/cache}
build=$root/build/linux

"$here/prepare.sh" "$cache"
for f in tolvane sim/pty-node serial/libtolvane-serial.so; do
  [ -e "$build/$f" ] || { echo "rig: $build/$f is missing: build first (cmake --preset linux && cmake --build --preset linux)" >&2; exit 1; }
done

find "$out" -mindepth 1 -delete
mkdir -p "$out/req"
echo "$phase" >"$out/phase"
echo "$cache" >"$out/cache"
note() { echo "$(date +%s.%N) $*" >>"$out/host.log"; }

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The node: a JN5168 with its loader, answering every address (or as
# TOLVANE_USB_NODE, a scenario's node line, says), on a pseudo-terminal that
# socat bridges to the Unix socket QEMU connects to.
cat >"$out/scenario.txt" <<EOF
${TOLVANE_USB_NODE:-node chip=0x07030008 loader=0x01 address=any}
flash file=$out/flash.bin
log file=$out/node.log
EOF
"$build/sim/pty-node" "$out/scenario.txt" >"$out/pty-node.out" 2>"$out/pty-node.err" &
pids+=($!)
for _ in $(seq 100); do
  pty=$(head -n 1 "$out/pty-node.out" 2>/dev/null || true)
  [ -n "$pty" ] && break
  sleep 0.05
done
[ -n "$pty" ] || { echo "rig: pty-node printed no terminal" >&2; cat "$out/pty-node.err" >&2; exit 1; }
note "pty-node on $pty"
socat -d -d "UNIX-LISTEN:$out/node.sock" "OPEN:$pty,raw,echo=0" 2>"$out/socat.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$out/node.sock" ] && break; sleep 0.05; done

# The host's side of the guest's requests, one file each, in name order.
serve() {
  local request seq verb arg base
  while :; do
    for request in "$out"/req/*.req; do
      [ -e "$request" ] || continue
      seq=${request##*/}; seq=${seq%.req}
      read -r verb arg <"$request" || true
      case $verb in
        mark)
          echo "$(date +%s.%06N) mark $arg" >>"$out/marks.log" ;;
        unplug)
          base=$(grep -c 'frame>' "$out/node.log" 2>/dev/null || true)
          for _ in $(seq 2000); do
            [ "$(grep -c 'frame>' "$out/node.log" 2>/dev/null || true)" -ge $((base + arg)) ] && break
            sleep 0.01
          done
          echo "device_del u0" | socat - "UNIX-CONNECT:$out/monitor.sock" >/dev/null 2>&1
          echo "$(date +%s.%06N) mark unplugged after $(($(grep -c 'frame>' "$out/node.log") - base)) frames" >>"$out/marks.log"
          note "device_del u0 sent" ;;
        replug)
          echo "device_add usb-serial,id=u0,chardev=ser0,serial=BRD0001,bus=xhci.0" |
            socat - "UNIX-CONNECT:$out/monitor.sock" >/dev/null 2>&1
          echo "$(date +%s.%06N) mark replugged" >>"$out/marks.log" ;;
      esac
      mv "$request" "$out/req/$seq.done"
    done
    sleep 0.02
  done
}
serve &
pids+=($!)

kernel=$(ls "$cache"/kernel/boot/vmlinuz-*)
note "booting $phase"
start=$(date +%s.%N)
status=0
timeout "${TOLVANE_USB_TIMEOUT:-900}" qemu-system-x86_64 \
  -accel tcg -m 1024 -smp 2 -display none -no-reboot \
  -kernel "$kernel" -initrd "$cache/initrd.gz" \
  -append "console=ttyS0 panic=-1 loglevel=4 usbrig_share=$out usbrig_root=$root" \
  -serial "file:$out/console.log" \
  -monitor "unix:$out/monitor.sock,server=on,wait=off" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$out,mount_tag=share,security_model=none,multidevs=remap" \
  -device qemu-xhci,id=xhci \
  -chardev "socket,id=ser0,path=$out/node.sock" \
  -device usb-serial,id=u0,chardev=ser0,serial=BRD0001,bus=xhci.0 \
  -trace 'usb_serial_*' -msg timestamp=on -D "$out/trace.log" || status=$?
note "qemu ended with $status after $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
[ $status -eq 0 ] || { echo "rig: qemu ended with status $status (console: $out/console.log)" >&2; exit 1; }
[ -e "$out/guest.status" ] || { echo "rig: the guest did not finish (console: $out/console.log)" >&2; exit 1; }
exit "$(cat "$out/guest.status")"
