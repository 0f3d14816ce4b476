#!/bin/bash
# Runs in the guest, as root, in the host's root: the trials of one phase
# (OUT/phase), each command under a time-out, with its standard output,
# standard error, exit status and wall time kept in OUT/trials/NAME/ and a
# line in OUT/results.tsv.
#
#   guest.sh OUT
#
# Phases:
#   bound     ftdi_sio holds the adapter: FTDI's library (it cannot open it),
#             then the serial-port library on /dev/ttyUSB0, the reasons it
#             gives, and an unplug in the middle of its write
#   unbound   ftdi_sio let go of the adapter: FTDI's library scans, reports,
#             writes, and is unplugged in the middle of a write
#   quiet     a node that answers at 4660 only (rig.sh's TOLVANE_USB_NODE):
#             requests to 0 that get no reply, through either library, and
#             each call's status through d2xx-log.so
set -uo pipefail
out=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/linux
tolvane=$build/tolvane
ftdi=$(cat "$out/cache")/d2xx/libftd2xx.so
serial=$build/serial/libtolvane-serial.so
image=$out/app-JN5168.bin
phase=$(cat "$out/phase")
mkdir -p "$out/trials"
printf 'trial\tcommand\texit\tseconds\n' >"$out/results.tsv"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# Asks the host for VERB ARG (rig.sh's serve) and waits until it is done.
sequence=0
request() {
  sequence=$((sequence + 1))
  local name
  name=$(printf '%04d' $sequence)
  echo "$*" >"$out/req/$name.tmp"
  mv "$out/req/$name.tmp" "$out/req/$name.req"
  for _ in $(seq 3000); do
    [ -e "$out/req/$name.done" ] && return 0
    sleep 0.02
  done
  echo "guest: the host did not answer '$*'" >&2
}

# trial NAME COMMAND...: runs it under a two-minute time-out; the command
# line is kept as given, with the environment a word of it (env VAR=...).
trial() {
  local name=$1 dir start end status
  shift
  dir=$out/trials/$name
  mkdir -p "$dir"
  printf '%q ' "$@" >"$dir/command"
  request mark "start $name"
  start=$(now)
  timeout 120 "$@" >"$dir/stdout" 2>"$dir/stderr" </dev/null
  status=$?
  end=$(now)
  request mark "end $name"
  echo "$status" >"$dir/exit"
  elapsed "$start" "$end" >"$dir/seconds"
  echo "$end" >"$dir/end"
  printf '%s\t%s\t%s\t%s\n' "$name" "$(cat "$dir/command")" "$status" "$(cat "$dir/seconds")" >>"$out/results.tsv"
  echo "== $name: exit $status in $(cat "$dir/seconds") s"
  cat "$dir/stdout" "$dir/stderr" | tail -n 8
}

# unplugged NAME FRAMES COMMAND...: the trial, with the adapter unplugged
# once the node has taken FRAMES frames more; notes how long the command took
# to end after the host said the adapter was gone.
unplugged() {
  local name=$1 frames=$2 seen
  shift 2
  trial "$name" "$@" &
  local runner=$!
  sleep 0.5
  request unplug "$frames"
  seen=$(now)
  wait "$runner"
  elapsed "$seen" "$(cat "$out/trials/$name/end")" >"$out/trials/$name/after-unplug"
  echo "   ended $(cat "$out/trials/$name/after-unplug") s after the unplug"
}

# The flash the node committed, against the image after its header word
# (the node stages what follows it).
flash_check() {
  local name=$1 dir=$out/trials/$1
  if [ -e "$out/flash.bin" ]; then
    cp "$out/flash.bin" "$dir/flash.bin"
    if tail -c +5 "$image" | cmp -s - "$out/flash.bin"; then
      echo "holds the image after its header word ($(stat -c %s "$out/flash.bin") bytes)" >"$dir/flash"
    else
      echo "differs from the image ($(stat -c %s "$out/flash.bin") bytes): $(tail -c +5 "$image" | cmp - "$out/flash.bin" 2>&1 | head -n 1)" >"$dir/flash"
    fi
    rm -f "$out/flash.bin"
  else
    echo "no flash file: nothing committed" >"$dir/flash"
  fi
  echo "   flash: $(cat "$dir/flash")"
}

interface() { ls /sys/bus/usb/drivers/ftdi_sio 2>/dev/null | grep -E '^[0-9]+-[0-9.]+:[0-9]+\.[0-9]+$' | head -n 1; }

# An application image for the JN5168: its header word, then 20,000 bytes.
{ printf '\x00\x00\x00\x08'; head -c 20000 /dev/urandom; } >"$image"

for _ in $(seq 100); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done
# udev, where installed, gives the port to the dialout group and its
# /dev/serial/by-id link, as on a Debian desktop.
if [ "$phase" = bound ] && [ -x /lib/systemd/systemd-udevd ]; then
  export SYSTEMD_IGNORE_CHROOT=1  # init chroots into the host root before this
  /lib/systemd/systemd-udevd --daemon >"$out/udevd.log" 2>&1
  for _ in $(seq 100); do [ -S /run/udev/control ] && break; sleep 0.1; done
  udevadm trigger --action=add --subsystem-match=tty --subsystem-match=usb >>"$out/udevd.log" 2>&1
  udevadm settle --timeout=30 >>"$out/udevd.log" 2>&1
fi
{
  echo "kernel $(uname -r)"
  ls -l /dev/ttyUSB* 2>&1
  for d in /sys/bus/usb/devices/*; do
    [ -e "$d/idVendor" ] && echo "${d##*/} $(cat "$d/idVendor"):$(cat "$d/idProduct") serial=$(cat "$d/serial" 2>/dev/null) product=$(cat "$d/product" 2>/dev/null)"
  done
  echo "ftdi_sio interface: $(interface)"
  ls -l /dev/serial/by-id 2>&1
  cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer 2>/dev/null | sed 's/^/latency_timer /'
} >"$out/devices.txt"
cat "$out/devices.txt"

case $phase in
bound)
  # As Debian's udev leaves it, where udev did not run.
  [ "$(stat -c %G /dev/ttyUSB0)" = dialout ] || { chgrp dialout /dev/ttyUSB0 && chmod 660 /dev/ttyUSB0; }
  trial ftdi-scan env TOLVANE_D2XX="$ftdi" "$tolvane" -s
  trial ftdi-report env TOLVANE_D2XX="$ftdi" "$tolvane" -p BRD0001 -d
  trial serial-scan env TOLVANE_D2XX="$serial" "$tolvane" -s
  trial serial-report env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -d
  stty -F /dev/ttyUSB0 -a >"$out/trials/serial-report/stty-after" 2>&1
  trial serial-report-index env TOLVANE_D2XX="$serial" "$tolvane" -p 0 -d
  trial serial-write env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -w "$image"
  flash_check serial-write
  trial serial-write-serialno env TOLVANE_D2XX="$serial" "$tolvane" -p BRD0001 -w "$image"
  flash_check serial-write-serialno
  stty -F /dev/ttyUSB0 -a >"$out/trials/serial-write/stty-after" 2>&1
  if [ -d /dev/serial/by-id ]; then
    trial serial-scan-udev env TOLVANE_D2XX="$serial" "$tolvane" -s
    trial serial-write-by-id env TOLVANE_D2XX="$serial" "$tolvane" -p "$(ls -d /dev/serial/by-id/* | head -n 1)" -w "$image"
    flash_check serial-write-by-id
  fi

  # Reasons on a real tty.
  trial serial-no-dialout setpriv --reuid=65534 --regid=65534 --clear-groups \
    env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -d
  trial serial-no-dialout-scan setpriv --reuid=65534 --regid=65534 --clear-groups \
    env TOLVANE_D2XX="$serial" "$tolvane" -s
  trial serial-dialout setpriv --reuid=65534 --regid=65534 --groups=dialout \
    env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -d
  sleep 100 </dev/ttyUSB0 &
  holder=$!
  sleep 0.5
  trial serial-held env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -d
  trial serial-held-scan env TOLVANE_D2XX="$serial" "$tolvane" -s
  trial serial-held-index env TOLVANE_D2XX="$serial" "$tolvane" -p 0 -d
  kill $holder; wait $holder 2>/dev/null
  python3 -c '
import fcntl, os, sys, termios, time
fd = os.open("/dev/ttyUSB0", os.O_RDWR | os.O_NOCTTY)
fcntl.ioctl(fd, termios.TIOCEXCL)
print("held", flush=True)
time.sleep(100)' >"$out/excl.out" 2>&1 &
  holder=$!
  for _ in $(seq 50); do grep -q held "$out/excl.out" 2>/dev/null && break; sleep 0.1; done
  trial serial-exclusive env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -d
  trial serial-exclusive-user setpriv --reuid=65534 --regid=65534 --groups=dialout \
    env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -d
  kill $holder; wait $holder 2>/dev/null
  trial serial-missing env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB9 -d
  trial ftdi-scan-user setpriv --reuid=65534 --regid=65534 --clear-groups \
    env TOLVANE_D2XX="$ftdi" "$tolvane" -s

  unplugged serial-unplug 40 env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -w "$image"
  flash_check serial-unplug
  trial serial-scan-unplugged env TOLVANE_D2XX="$serial" "$tolvane" -s
  request replug
  for _ in $(seq 100); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done
  sleep 1
  # The node outlived the run with its update open: at 0 it does not answer,
  # at the address the hint gives it takes the image.
  trial serial-write-replugged env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -w "$image"
  flash_check serial-write-replugged
  trial serial-write-hint env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -a 65534 -w "$image"
  flash_check serial-write-hint
  ;;
unbound)
  interface=$(interface)
  echo "$interface" >/sys/bus/usb/drivers/ftdi_sio/unbind
  ls -l /dev/ttyUSB* >"$out/unbound.txt" 2>&1
  trial ftdi-scan env TOLVANE_D2XX="$ftdi" "$tolvane" -s
  trial ftdi-report env TOLVANE_D2XX="$ftdi" "$tolvane" -p BRD0001 -a 0 -d
  trial ftdi-report-index env TOLVANE_D2XX="$ftdi" "$tolvane" -p 0 -d
  trial ftdi-write env TOLVANE_D2XX="$ftdi" "$tolvane" -p BRD0001 -w "$image"
  flash_check ftdi-write
  trial ftdi-serial-scan env TOLVANE_D2XX="$serial" "$tolvane" -s
  trial ftdi-scan-user setpriv --reuid=65534 --regid=65534 --clear-groups \
    env TOLVANE_D2XX="$ftdi" "$tolvane" -s
  unplugged ftdi-unplug 40 env TOLVANE_D2XX="$ftdi" "$tolvane" -p BRD0001 -w "$image"
  flash_check ftdi-unplug
  trial ftdi-scan-unplugged env TOLVANE_D2XX="$ftdi" "$tolvane" -s
  request replug
  for _ in $(seq 100); do [ -n "$(interface)" ] && break; sleep 0.1; done
  sleep 1
  interface=$(interface)
  [ -n "$interface" ] && echo "$interface" >/sys/bus/usb/drivers/ftdi_sio/unbind
  trial ftdi-write-replugged env TOLVANE_D2XX="$ftdi" "$tolvane" -p BRD0001 -w "$image"
  flash_check ftdi-write-replugged
  trial ftdi-write-hint env TOLVANE_D2XX="$ftdi" "$tolvane" -p BRD0001 -a 65534 -w "$image"
  flash_check ftdi-write-hint
  ;;
quiet)
  trial serial-silent env TOLVANE_D2XX="$serial" "$tolvane" -p /dev/ttyUSB0 -d
  trial serial-silent-calls env TOLVANE_D2XX="$(cat "$out/cache")/d2xx-log.so" D2XX_LOG_LIBRARY="$serial" \
    D2XX_LOG="$out/trials/serial-silent-calls.txt" "$tolvane" -p /dev/ttyUSB0 -d
  echo "$(interface)" >/sys/bus/usb/drivers/ftdi_sio/unbind
  trial ftdi-silent env TOLVANE_D2XX="$ftdi" "$tolvane" -p BRD0001 -d
  trial ftdi-answering env TOLVANE_D2XX="$ftdi" "$tolvane" -p BRD0001 -a 4660 -d
  trial ftdi-silent-calls env TOLVANE_D2XX="$(cat "$out/cache")/d2xx-log.so" D2XX_LOG_LIBRARY="$ftdi" \
    D2XX_LOG="$out/trials/ftdi-silent-calls.txt" "$tolvane" -p BRD0001 -d
  trial ftdi-silent-write env TOLVANE_D2XX="$ftdi" "$tolvane" -p BRD0001 -w "$image"
  ;;
*)
  echo "guest: no phase '$phase'" >&2
  echo 2 >"$out/guest.status"
  exit 2 ;;
esac
echo 0 >"$out/guest.status"
