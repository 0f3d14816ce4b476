#!/usr/bin/env bash
# Boots Linux under QEMU with emulated FT232s (usb-serial) whose lines are
# the project's pty-node, one node per adapter, and runs one group of
# guest.sh's checks in the guest as root, in the host's own root file
# system (read-only over 9p).
#
#   tests/usb/rig.sh CACHE OUTDIR GROUP
#
# CACHE is what prepare.sh made. OUTDIR (made if missing, emptied) is shared
# read-write with the guest at the same path. It ends up holding the
# guest's checks (checks.txt), a folder per command it ran (trials/NAME/),
# a folder per adapter's node (nodes/ID/: scenario, log, flash), QEMU's
# trace of the chips' control requests (trace.log), the host's marks
# between commands (marks.log), the guest's console and the host's notes.
#
# The guest asks the host through OUTDIR/req/ for a mark in the trace's
# clock, an unplug of an adapter (QEMU's device_del) at once or once its
# node has taken a given number of data blocks more than at the request,
# and a plug-in of an adapter (chardev-add the first time, then
# device_add) at the port it was given or at another: an adapter unplugged
# and plugged in at another port is a board moved, its node unchanged.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 3 ] || { echo "usage: $0 CACHE OUTDIR GROUP" >&2; exit 2; }
cache=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
group=$3
build=$root/build/linux

jn5168='node chip=0x07030008 loader=0x01 address=any'
jn5169='node chip=0x0F03000B loader=0x01 address=any'
# Each group's adapters: ID SERIAL PORT NODE..., PORT on the xHCI root (1-4)
# or behind the hub on port 3 (3.N); later:PORT for an adapter that the
# guest plugs in while it runs. NODE is the node's scenario, ";" between
# its lines.
hub=no
case $group in
  serial)
    # The adapter with a serial number of digits first, so that it is not
    # the index its number reads as.
    adapters=("a1 0001 1 $jn5169" "u0 BRD0001 2 $jn5168") ;;
  ftdi)
    adapters=("u0 BRD0001 1 $jn5168") ;;
  batch)
    hub=yes
    adapters=("b1 BRD0001 1 $jn5168" "b2 BRD0002 2 $jn5168" "b3 BRD0003 3.1 $jn5168"
      "b4 BRD0004 3.2 $jn5168" "b5 BRD0005 later:3.3 $jn5168" "b6 BRD0006 later:3.4 $jn5168") ;;
  slots)
    # A bench of four slots on the hub, two adapters with one serial number,
    # and a node that refuses a data block of the first write through each
    # library: its 30th block, then, after the retry's 209, the 30th of the
    # next write.
    hub=yes
    adapters=("s1 BRD0011 3.1 $jn5168" "s2 BRD0012 3.2 $jn5168" "s3 BRD0012 3.3 $jn5168"
      "s4 BRD0014 3.4 $jn5168;fault request=C3 occurrence=30 status=0xF9;fault request=C3 occurrence=269 status=0xF9") ;;
  bench)
    adapters=("u0 BRD0001 1 $jn5169") ;;
  *) echo "rig: no group '$group'" >&2; exit 2 ;;
esac

find "$out" -mindepth 1 -delete
mkdir -p "$out/req" "$out/nodes"
echo "$group" >"$out/group"
echo "$cache" >"$out/cache"
note() { echo "$(date +%s.%N) $*" >>"$out/host.log"; }

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Each node on a pseudo-terminal of its own, which socat bridges to the
# Unix socket that QEMU connects to (it must listen before QEMU starts).
qemu_devices=()
for adapter in "${adapters[@]}"; do
  read -r id serial port node <<<"$adapter"
  dir=$out/nodes/$id
  mkdir -p "$dir"
  printf '%s\n' "$port" >"$dir/port"
  printf '%s\n' "$serial" >"$dir/serial"
  node=${node//;/$'\n'}
  cat >"$dir/scenario.txt" <<END
$node
flash file=$dir/flash.bin
log file=$dir/node.log
END
  "$build/sim/pty-node" "$dir/scenario.txt" >"$dir/pty-node.out" 2>"$dir/pty-node.err" &
  pids+=($!)
  pty=
  for _ in $(seq 100); do
    pty=$(head -n 1 "$dir/pty-node.out" 2>/dev/null || true)
    [ -n "$pty" ] && break
    sleep 0.05
  done
  [ -n "$pty" ] || { echo "rig: pty-node of $id printed no terminal" >&2; cat "$dir/pty-node.err" >&2; exit 1; }
  socat -d -d "UNIX-LISTEN:$dir/node.sock" "OPEN:$pty,raw,echo=0" 2>"$dir/socat.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$dir/node.sock" ] && break; sleep 0.05; done
  [ "${port%%:*}" = later ] && continue
  qemu_devices+=(-chardev "socket,id=ser-$id,path=$dir/node.sock"
    -device "usb-serial,id=$id,chardev=ser-$id,serial=$serial,bus=xhci.0,port=$port")
done
hub_device=()
[ $hub = no ] || hub_device=(-device usb-hub,id=hub,bus=xhci.0,port=3)

monitor() { echo "$1" | socat - "UNIX-CONNECT:$out/monitor.sock" 2>&1 | tee -a "$out/monitor.log"; }
# Full data blocks (96 bytes) that the node of ID has taken so far.
blocks() { grep -c 'frame> 65 ' "$out/nodes/$1/node.log" 2>/dev/null || true; }

# The host's side of the guest's requests, one file each, in name order.
serve() {
  local request seq verb id arg base port reply
  while :; do
    for request in "$out"/req/*.req; do
      [ -e "$request" ] || continue
      seq=${request##*/}; seq=${seq%.req}
      read -r verb id arg <"$request" || true
      case $verb in
        mark)
          echo "$(date +%s.%06N) mark $id${arg:+ $arg}" >>"$out/marks.log" ;;
        unplug)
          base=$(blocks "$id")
          for _ in $(seq 6000); do
            [ "$(blocks "$id")" -ge $((base + ${arg:-0})) ] && break
            sleep 0.01
          done
          monitor "device_del $id" >/dev/null
          echo "$(date +%s.%06N) mark unplugged $id after $(($(blocks "$id") - base)) blocks" >>"$out/marks.log"
          note "device_del $id" ;;
        plug)
          # The chardev outlives an unplug: added once.
          port=$(cat "$out/nodes/$id/port")
          if [ "${port%%:*}" = later ]; then
            monitor "chardev-add socket,id=ser-$id,path=$out/nodes/$id/node.sock" >/dev/null
            port=${port#later:}
          fi
          port=${arg:-$port}
          echo "$port" >"$out/nodes/$id/port"
          # The device's id stays taken until QEMU has finished its unplug.
          for _ in $(seq 100); do
            reply=$(monitor "device_add usb-serial,id=$id,chardev=ser-$id,serial=$(cat "$out/nodes/$id/serial"),bus=xhci.0,port=$port") || true
            case $reply in *[Dd]uplicate*) sleep 0.05 ;; *) break ;; esac
          done
          echo "$(date +%s.%06N) mark plugged $id at $port" >>"$out/marks.log"
          note "device_add $id at $port" ;;
      esac
      mv "$request" "$out/req/$seq.done"
    done
    sleep 0.02
  done
}
serve &
pids+=($!)

# One CPU a guest (TOLVANE_USB_GUEST_CPUS): with the guests side by side,
# software emulation of two CPUs each took three times as long on two
# host cores.
kernel=$(ls "$cache"/kernel/boot/vmlinuz-*)
note "booting $group"
start=$(date +%s.%N)
status=0
timeout "${TOLVANE_USB_TIMEOUT:-420}" qemu-system-x86_64 \
  -accel tcg -m 1024 -smp "${TOLVANE_USB_GUEST_CPUS:-1}" -display none -no-reboot \
  -kernel "$kernel" -initrd "$cache/initrd.gz" \
  -append "console=ttyS0 panic=-1 loglevel=4 usbrig_share=$out usbrig_root=$root" \
  -serial "file:$out/console.log" \
  -monitor "unix:$out/monitor.sock,server=on,wait=off" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$root,mount_tag=repo,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$out,mount_tag=share,security_model=none,multidevs=remap" \
  -device qemu-xhci,id=xhci "${hub_device[@]}" "${qemu_devices[@]}" \
  -trace 'usb_serial_*' -msg timestamp=on -D "$out/trace.log" || status=$?
note "qemu ended with $status after $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
[ $status -eq 0 ] || { echo "rig: qemu ended with status $status (console: $out/console.log)" >&2; exit 1; }
[ -e "$out/guest.status" ] || { echo "rig: the guest did not finish (console: $out/console.log)" >&2; exit 1; }
exit "$(cat "$out/guest.status")"
