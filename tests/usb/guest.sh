#!/bin/bash
# Runs in the guest, as root, in the host's root: one group of checks
# (OUT/group). Each command runs under a time-out, with its standard
# output, standard error, exit status and wall time kept in
# OUT/trials/NAME/; each check appends a line to OUT/checks.txt:
#   PASS|FAIL GROUP: ITEM WHAT: what was seen
# The control requests that a command's adapter got are checked on the host
# after the guest ends (requests.py --check), from the list in
# OUT/trace-checks.txt.
#
#   guest.sh OUT
#
# Groups (rig.sh gives each its adapters):
#   serial  the serial-port library over ftdi_sio: list, report, write, the
#           tty left as found, ports held by another process or a UUCP
#           lock, a serial number of digits, the udev rule, an unplug
#   ftdi    FTDI's library over usbfs (ftdi_sio unbound): list, report,
#           write, the udev rule, an unplug
#   batch   tolvane-batch on four adapters, two behind a hub, and --watch
#           with an adapter plugged in and one unplugged mid-write, through
#           the serial-port library, then the same through FTDI's library
#   slots   tolvane-batch as a production bench on four hub ports, through
#           each library: -s, a slot file, two adapters of one serial
#           number, --retries, --then, a board moved to another slot under
#           --watch
#   bench   not a check: six writes of a 480 KiB image through each library,
#           timed (bench/usb-rig-bench.sh)
set -uo pipefail
out=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/linux
tolvane=$build/tolvane
batch=$build/batch/tolvane-batch
# FTDI's library where every user may load it (the cache may be in root's
# home).
mkdir -p /tmp/d2xx
cp "$(cat "$out/cache")/d2xx/libftd2xx.so" /tmp/d2xx/
chmod -R a+rX /tmp/d2xx
ftdi=/tmp/d2xx/libftd2xx.so
serial=$build/serial/libtolvane-serial.so
rule=$root/packaging/udev/70-tolvane-ftdi.rules
image=$out/app-JN5168.bin
group=$(cat "$out/group")
mkdir -p "$out/trials"
: >"$out/checks.txt"
: >"$out/trace-checks.txt"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# Asks the host for VERB ARGS (rig.sh's serve) and waits until it is done.
# The file's name orders the requests by time, and tells apart those of
# commands that run at once.
request() {
  local name
  name=$(date +%s%N)-$BASHPID
  echo "$*" >"$out/req/$name.tmp"
  mv "$out/req/$name.tmp" "$out/req/$name.req"
  for _ in $(seq 6000); do
    [ -e "$out/req/$name.done" ] && return 0
    sleep 0.02
  done
  echo "guest: the host did not answer '$*'" >&2
}

# check WHAT SAW TEST...: PASS when TEST succeeds, else FAIL, with what was
# seen.
check() {
  local what=$1 saw=$2 result=FAIL
  shift 2
  "$@" && result=PASS
  echo "$result $group: $what: $saw" | tee -a "$out/checks.txt"
}
has() { grep -qE -- "$2" "$1"; }
lacks() { ! grep -qE -- "$2" "$1"; }
same() { [ "$1" = "$2" ]; }
# The file's lines, carriage returns as line ends, on one line.
said() { tr '\r' '\n' <"$1" | grep -v '^Progress' | grep . | tail -n "${2:-3}" | paste -sd'|'; }

# trial NAME COMMAND...: runs it under a one-minute time-out; keeps each
# node's log lines of its time in trials/NAME/node-ID.log.
trial() {
  local name=$1 dir start end status log id
  shift
  dir=$out/trials/$name
  mkdir -p "$dir"
  printf '%q ' "$@" >"$dir/command"
  for log in "$out"/nodes/*/node.log; do
    [ -e "$log" ] || continue
    id=${log%/node.log}; id=${id##*/}
    wc -l <"$log" >"$dir/lines-$id"
  done
  request mark "start $name"
  start=$(now)
  timeout 60 "$@" >"$dir/stdout" 2>"$dir/stderr" </dev/null
  status=$?
  end=$(now)
  request mark "end $name"
  echo "$status" >"$dir/exit"
  elapsed "$start" "$end" >"$dir/seconds"
  echo "$end" >"$dir/end"
  for log in "$out"/nodes/*/node.log; do
    [ -e "$log" ] || continue
    id=${log%/node.log}; id=${id##*/}
    tail -n +$(($(cat "$dir/lines-$id" 2>/dev/null || echo 0) + 1)) "$log" >"$dir/node-$id.log"
  done
  echo "== $name: exit $status in $(cat "$dir/seconds") s: $(said "$dir/stdout" 1) $(said "$dir/stderr" 1)"
}
exit_of() { cat "$out/trials/$1/exit"; }
stdout_of() { echo "$out/trials/$1/stdout"; }
stderr_of() { echo "$out/trials/$1/stderr"; }

# unplugged NAME ID BLOCKS COMMAND...: the trial, with adapter ID unplugged
# once its node has taken BLOCKS data blocks more.
unplugged() {
  local name=$1 id=$2 blocks=$3
  shift 3
  trial "$name" "$@" &
  local runner=$!
  for _ in $(seq 600); do grep -q " mark start $name$" "$out/marks.log" 2>/dev/null && break; sleep 0.05; done
  request unplug "$id" "$blocks"
  local seen
  seen=$(now)
  wait "$runner"
  elapsed "$seen" "$(cat "$out/trials/$name/end")" >"$out/trials/$name/after-unplug"
}

# flash_holds ID: the node of ID committed the image after its header word
# (the node stages what follows it). flash_seen ID says what it holds; both
# leave the flash file for the next write to make afresh.
flash_holds() { tail -c +5 "$image" | cmp -s - "$out/nodes/$1/flash.bin"; }
flash_seen() {
  local file=$out/nodes/$1/flash.bin
  if [ ! -e "$file" ]; then echo "no flash committed"
  elif flash_holds "$1"; then echo "the flash holds the image ($(stat -c %s "$file") bytes)"
  else echo "the flash differs from the image: $(tail -c +5 "$image" | cmp - "$file" 2>&1 | head -n 1)"
  fi
}
check_flash() {
  local what=$1 id=$2 saw
  saw=$(flash_seen "$id")
  check "$what" "$saw" flash_holds "$id"
  rm -f "$out/nodes/$id/flash.bin"
}

# trace_check TRIAL NODE [OPTION...]: the chip's requests during TRIAL are
# checked on the host, the event character against the one the program
# asks for: the last byte of NODE's first data-block acknowledgement.
# NODE "-": no event character is set. Options (requests.py --check):
# "cleared", the library clears it again at close; "low-latency", 1 ms.
trace_check() {
  local event=-
  [ "$2" = - ] || event=$(awk '$2 == "frame<" && $7 == "C3" { print $NF; exit }' "$out/trials/$1/node-$2.log")
  local trial=$1
  shift 2
  echo "$trial ${event:-none} $*" >>"$out/trace-checks.txt"
}

tty_of() { readlink -f "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_$1-if00-port0"; }
interfaces() { ls /sys/bus/usb/drivers/ftdi_sio 2>/dev/null | grep -E '^[0-9]+-[0-9.]+:[0-9]+\.[0-9]+$'; }
bound() { [ "$(interfaces | wc -l)" -ge "$1" ]; }
unbind_all() {
  local interface
  for interface in $(interfaces); do echo "$interface" >/sys/bus/usb/drivers/ftdi_sio/unbind; done
}
# usbfs node of the adapter with serial number SERIAL.
usb_node() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/serial" 2>/dev/null)" = "$1" ] || continue
    printf '/dev/bus/usb/%03d/%03d\n' "$(cat "$d/busnum")" "$(cat "$d/devnum")"
    return
  done
}
settle() { udevadm settle --timeout=30 >>"$out/udevd.log" 2>&1; }
# The project's udev rule, as the packages install it; /run/udev/rules.d
# because the host's root is read-only here.
install_rule() {
  mkdir -p /run/udev/rules.d
  cp "$rule" /run/udev/rules.d/
  udevadm control --reload >>"$out/udevd.log" 2>&1
  udevadm trigger --action=add --subsystem-match=tty --subsystem-match=usb >>"$out/udevd.log" 2>&1
  settle
}
# A user (nobody) in the plugdev group alone.
as_user=(setpriv --reuid=65534 --regid=65534 --groups=plugdev)

serial_of() { cat "$out/nodes/$1/serial"; }
# at_least N FILE PATTERN: FILE has N lines that match PATTERN (for
# within, which runs its test again where a "$(...)" in its words would
# not be).
at_least() { [ "$(grep -cE -- "$3" "$2")" -ge "$1" ]; }
# within SECONDS TEST...: waits until TEST succeeds, at most SECONDS.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# board_line SERIALS: the start of a plain line of a board with one of
# SERIALS (an ERE alternation): "SERIAL: ", or by its slot first, "SLOT
# (SERIAL): " or "SLOT (USB-PORT, SERIAL): ".
board_line() { echo "^(($1)|[^ ]+ \\(([^,]*, )?($1)\\)): "; }
# watch NAME LIBRARY LABEL GONE NEW PRESENT...: tolvane-batch --watch with
# the adapters PRESENT there at its start; GONE is unplugged at its node's
# 60th data block, NEW plugged in once the others are done. Checks that
# each present one but GONE is written, GONE is reported failed, NEW is
# written.
watch() {
  local name=$1 library=$2 label=$3 gone=$4 new=$5 dir=$out/trials/$1 watcher id pattern
  shift 5
  local present=("$@")
  pattern=$(board_line "$(for id in "${present[@]}"; do serial_of "$id"; done | paste -sd'|')")
  mkdir -p "$dir"
  request mark "start $name"
  env TOLVANE_D2XX="$library" "$batch" --watch -w "$image" >"$dir/stdout" 2>"$dir/stderr" </dev/null &
  watcher=$!
  request unplug "$gone" 60
  # Each present one's "started" line and its result.
  within 60 at_least $((2 * ${#present[@]})) "$dir/stdout" "$pattern"
  request plug "$new"
  within 60 grep -qE "$(board_line "$(serial_of "$new")")(Success|Error)" "$dir/stdout"
  kill -INT $watcher
  within 30 bash -c "! kill -0 $watcher 2>/dev/null"
  kill -9 $watcher 2>/dev/null
  wait $watcher
  echo $? >"$dir/exit"
  request mark "end $name"
  for id in "${present[@]}"; do
    [ "$id" = "$gone" ] && continue
    check "8 --watch, $label: $(serial_of "$id"), there at the start, is written" \
      "$(grep -E "$(board_line "$(serial_of "$id")")" "$dir/stdout" | tail -n 1)" has "$dir/stdout" "$(board_line "$(serial_of "$id")")Success"
    check_flash "8 --watch, $label: $id's flash is the image" "$id"
  done
  check "8 --watch, $label: $(serial_of "$gone"), unplugged mid-write, is reported failed" \
    "$(grep -E "$(board_line "$(serial_of "$gone")")" "$dir/stdout" | tail -n 1)" has "$dir/stdout" "$(board_line "$(serial_of "$gone")")Error"
  check "8 --watch, $label: $(serial_of "$new"), plugged in later, is written" \
    "$(grep -E "$(board_line "$(serial_of "$new")")" "$dir/stdout" | tail -n 1)" has "$dir/stdout" "$(board_line "$(serial_of "$new")")Success"
  check_flash "8 --watch, $label: $new's flash is the image" "$new"
}

# An application image for the JN5168: its header word, then 20,000 bytes
# (209 data blocks).
{ printf '\x00\x00\x00\x08'; head -c 20000 /dev/urandom; } >"$image"

expected=$(cat "$out"/nodes/*/port | grep -vc '^later')
for _ in $(seq 200); do [ "$(interfaces | wc -l)" -ge "$expected" ] && break; sleep 0.1; done
# udev, as on a Debian desktop: the dialout group on the ports and their
# /dev/serial/by-id links (SYSTEMD_IGNORE_CHROOT: init chrooted into the
# host's root).
export SYSTEMD_IGNORE_CHROOT=1
if [ -x /lib/systemd/systemd-udevd ]; then
  /lib/systemd/systemd-udevd --daemon >"$out/udevd.log" 2>&1
  for _ in $(seq 100); do [ -S /run/udev/control ] && break; sleep 0.1; done
  udevadm trigger --action=add --subsystem-match=tty --subsystem-match=usb >>"$out/udevd.log" 2>&1
  settle
fi
check "rig: the adapters are bound by ftdi_sio" "$(interfaces | paste -sd' ') ($expected expected)" \
  same "$(interfaces | wc -l)" "$expected"
# One link a serial number: adapters that share one share its link.
links=$(for id in "$out"/nodes/*; do grep -q '^later' "$id/port" || cat "$id/serial"; done | sort -u | wc -l)
check "rig: udev made the by-id links" "$(ls /dev/serial/by-id 2>&1 | paste -sd' ')" \
  [ "$(ls /dev/serial/by-id 2>/dev/null | wc -l)" -eq "$links" ]
{
  echo "kernel $(uname -r)"
  for d in /sys/bus/usb/devices/*; do
    [ -e "$d/idVendor" ] && echo "${d##*/} $(cat "$d/idVendor"):$(cat "$d/idProduct") serial=$(cat "$d/serial" 2>/dev/null) product=$(cat "$d/product" 2>/dev/null)"
  done
  ls -l /dev/ttyUSB* /dev/serial/by-id 2>&1
} >"$out/devices.txt"

case $group in
serial)
  tty=$(tty_of BRD0001)
  name=${tty##*/}
  latency=/sys/bus/usb-serial/devices/$name/latency_timer
  with=(env TOLVANE_D2XX="$serial" "$tolvane")

  trial scan "${with[@]}" -s
  check "1 -s lists the adapter" "$(said "$(stdout_of scan)" 2)" \
    has "$(stdout_of scan)" '^Device-[0-9]+: Port: \(null\), Serial: BRD0001, Description: QEMU USB SERIAL$'
  trial report "${with[@]}" -p BRD0001 -d
  check "1 -d reports the chip" "$(said "$(stdout_of report)" 1)" has "$(stdout_of report)" '^Chip Name: JN5168,'
  stty_before=$(stty -g -F "$tty")
  latency_before=$(cat "$latency")
  trial write "${with[@]}" -p BRD0001 -w "$image"
  check "1 -w ends in Success" "exit $(exit_of write): $(said "$(stdout_of write)" 1)" \
    has "$(stdout_of write)" 'Success$'
  check_flash "1 -w: the node's flash is the image" u0
  trace_check write u0 cleared
  stty_after=$(stty -g -F "$tty")
  check "3 the tty's settings are as found (stty -g)" "before $stty_before, after $stty_after" \
    same "$stty_before" "$stty_after"
  check "3 the latency timer is as found ($latency)" "before $latency_before, after $(cat "$latency")" \
    same "$latency_before" "$(cat "$latency")"
  check "3 no lock file is left" "in /run/lock: $(ls /run/lock | paste -sd' ')" [ ! -e "/run/lock/LCK..$name" ]

  # Held by a process that has it open.
  sleep 100 <"$tty" &
  holder=$!
  sleep 0.3
  stty_before=$(stty -g -F "$tty")
  trial held "${with[@]}" -p BRD0001 -d
  check "5 held by sleep: refused with its holder" "exit $(exit_of held): $(said "$(stderr_of held)")" \
    has "$(stderr_of held)" "^tolvane: .*$tty is open in another program: process $holder \(sleep\)"
  check "5 held by sleep: its settings are unchanged" "before $stty_before, after $(stty -g -F "$tty")" \
    same "$stty_before" "$(stty -g -F "$tty")"
  kill $holder; wait $holder 2>/dev/null
  # Held by a UUCP lock of a live process that does not have it open.
  sleep 100 &
  locker=$!
  printf '%10d\n' $locker >"/run/lock/LCK..$name"
  stty_before=$(stty -g -F "$tty")
  trial locked "${with[@]}" -p BRD0001 -d
  check "5 UUCP lock: refused with the lock and its process" "exit $(exit_of locked): $(said "$(stderr_of locked)")" \
    has "$(stderr_of locked)" "^tolvane: .*$tty is locked: /run/lock/LCK..$name is held by process $locker \(sleep\)"
  check "5 UUCP lock: the settings are unchanged" "before $stty_before, after $(stty -g -F "$tty")" \
    same "$stty_before" "$(stty -g -F "$tty")"
  check "5 UUCP lock: the other's lock file is kept" "$(cat "/run/lock/LCK..$name" 2>&1)" \
    has "/run/lock/LCK..$name" "^ *$locker$"
  rm -f "/run/lock/LCK..$name"
  kill $locker; wait $locker 2>/dev/null

  # A serial number of digits reads as an index: listed by its stable path.
  digits=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_0001-if00-port0
  check "6 serial 0001 is listed by its stable path" "$(said "$(stdout_of scan)" 2)" \
    has "$(stdout_of scan)" "^Device-[0-9]+: Port: \(null\), Serial: $digits, Description: QEMU USB SERIAL$"
  trial digits "${with[@]}" -p "$digits" -d
  trial index1 "${with[@]}" -p 1 -d
  check "6 its stable path opens that port (its node is a JN5169)" "$(said "$(stdout_of digits)" 1) $(said "$(stderr_of digits)" 1)" \
    has "$(stdout_of digits)" '^Chip Name: JN5169,'
  check "6 index 1 is the other adapter (a JN5168)" "$(said "$(stdout_of index1)" 1)" \
    has "$(stdout_of index1)" '^Chip Name: JN5168,'

  # The udev rule: without it the port is root's and dialout's only.
  trial user-without-rule "${as_user[@]}" "${with[@]}" -p BRD0001 -w "$image"
  check "9 without the rule: a plugdev user is refused, and told why" \
    "exit $(exit_of user-without-rule): $(said "$(stderr_of user-without-rule)" 1)" \
    has "$(stderr_of user-without-rule)" "^tolvane: .*permission denied on $tty: it belongs to group dialout, which you are not in"
  # A dialout user without the rule may not write the USB device: the
  # write goes on without the event character.
  trial dialout-user setpriv --reuid=65534 --regid=65534 --groups=dialout "${with[@]}" -p BRD0001 -w "$image"
  check "10 a dialout user, no usbfs access: -w ends in Success" "exit $(exit_of dialout-user): $(said "$(stdout_of dialout-user)" 1)" \
    has "$(stdout_of dialout-user)" 'Success$'
  check_flash "10 a dialout user: the node's flash is the image" u0
  trace_check dialout-user - low-latency
  install_rule
  check "9 with the rule: the port's group is plugdev" "$(stat -c '%A %U %G' "$tty")" same "$(stat -c %G:%a "$tty")" plugdev:660
  check "9 with the rule: the port is tagged uaccess" "$(udevadm info -q property -n "$tty" | grep '^TAGS=')" \
    bash -c "udevadm info -q property -n '$tty' | grep -q '^TAGS=.*:uaccess:'"
  trial user-with-rule "${as_user[@]}" "${with[@]}" -p BRD0001 -w "$image"
  check "9 with the rule: a plugdev user writes the board" "exit $(exit_of user-with-rule): $(said "$(stdout_of user-with-rule)" 1) $(said "$(stderr_of user-with-rule)" 1)" \
    has "$(stdout_of user-with-rule)" 'Success$'
  check_flash "9 with the rule: the node's flash is the image" u0
  trace_check user-with-rule u0 cleared low-latency

  unplugged unplug u0 60 "${with[@]}" -p BRD0001 -w "$image"
  seconds=$(cat "$out/trials/unplug/after-unplug")
  check "4 unplugged at the 60th block: an error line" "$(said "$(stdout_of unplug)" 1)" has "$(stdout_of unplug)" '^Error: '
  check "4 unplugged: exit status 1, by itself" "exit $(exit_of unplug), $seconds s after the unplug" same "$(exit_of unplug)" 1
  check "4 unplugged: the reason says the adapter went away" "$(said "$(stderr_of unplug)" 1)" \
    has "$(stderr_of unplug)" '^tolvane: data block ([6-9][0-9]|1[0-9][0-9]|20[0-8]) of 209 .*the adapter went away'
  ;;
ftdi)
  unbind_all
  with=(env TOLVANE_D2XX="$ftdi" "$tolvane")
  usb=$(usb_node BRD0001)
  trial scan "${with[@]}" -s
  check "1 -s lists the adapter" "$(said "$(stdout_of scan)" 1)" \
    has "$(stdout_of scan)" '^Device-0: Port: \(null\), Serial: BRD0001, Description: QEMU USB SERIAL$'
  trial report "${with[@]}" -p BRD0001 -d
  check "1 -d reports the chip" "$(said "$(stdout_of report)" 1)" has "$(stdout_of report)" '^Chip Name: JN5168,'
  trial write "${with[@]}" -p BRD0001 -w "$image"
  check "1 -w ends in Success" "exit $(exit_of write): $(said "$(stdout_of write)" 1)" has "$(stdout_of write)" 'Success$'
  check_flash "1 -w: the node's flash is the image" u0
  trace_check write u0

  trial user-scan-without-rule "${as_user[@]}" "${with[@]}" -s
  check "9 without the rule: a plugdev user's -s says what is missing" \
    "$(said "$(stderr_of user-scan-without-rule)" 1)" \
    has "$(stderr_of user-scan-without-rule)" "^tolvane: .*you may not write its USB device $usb \(Permission denied\)"
  trial user-without-rule "${as_user[@]}" "${with[@]}" -p BRD0001 -w "$image"
  check "9 without the rule: a plugdev user's -w is refused, and told why" \
    "exit $(exit_of user-without-rule): $(said "$(stderr_of user-without-rule)" 1)" \
    has "$(stderr_of user-without-rule)" "^tolvane: .*you may not write its USB device $usb"
  install_rule
  check "9 with the rule: the USB device's group is plugdev" "$(stat -c '%A %U %G' "$usb")" same "$(stat -c %G:%a "$usb")" plugdev:660
  check "9 with the rule: the USB device is tagged uaccess" "$(udevadm info -q property -n "$usb" | grep '^TAGS=')" \
    bash -c "udevadm info -q property -n '$usb' | grep -q '^TAGS=.*:uaccess:'"
  trial user-with-rule "${as_user[@]}" "${with[@]}" -p BRD0001 -w "$image"
  check "9 with the rule: a plugdev user writes the board" "exit $(exit_of user-with-rule): $(said "$(stdout_of user-with-rule)" 1) $(said "$(stderr_of user-with-rule)" 1)" \
    has "$(stdout_of user-with-rule)" 'Success$'
  check_flash "9 with the rule: the node's flash is the image" u0

  unplugged unplug u0 60 "${with[@]}" -p BRD0001 -w "$image"
  seconds=$(cat "$out/trials/unplug/after-unplug")
  check "4 unplugged at the 60th block: an error line" "$(said "$(stdout_of unplug)" 1)" has "$(stdout_of unplug)" '^Error: '
  check "4 unplugged: exit status 1, by itself" "exit $(exit_of unplug), $seconds s after the unplug" same "$(exit_of unplug)" 1
  check "4 unplugged: the reason says the adapter went away" "$(said "$(stderr_of unplug)" 1)" \
    has "$(stderr_of unplug)" '^tolvane: data block ([6-9][0-9]|1[0-9][0-9]|20[0-8]) of 209 .*the adapter went away'
  ;;
batch)
  export TOLVANE_PROGRAM=$tolvane
  trial batch-serial env TOLVANE_D2XX="$serial" "$batch" -w "$image"
  check "7 serial-port library: all four written" "exit $(exit_of batch-serial): $(said "$(stdout_of batch-serial)" 2)" \
    has "$(stdout_of batch-serial)" '^4 of 4 boards written$'
  for id in b1 b2 b3 b4; do check_flash "7 serial-port library: $id's flash is the image" $id; done

  # --watch: the four are written, but the one on hub port 1, unplugged
  # in its write; then one more is plugged in on hub port 3.
  watch watch-serial "$serial" "serial-port library" b3 b5 b1 b2 b3 b4

  # FTDI's library on the four left (two behind the hub).
  unbind_all
  trial batch-ftdi env TOLVANE_D2XX="$ftdi" "$batch" -w "$image"
  check "7 FTDI's library: all four written" "exit $(exit_of batch-ftdi): $(said "$(stdout_of batch-ftdi)" 2)" \
    has "$(stdout_of batch-ftdi)" '^4 of 4 boards written$'
  for id in b1 b2 b4 b5; do check_flash "7 FTDI's library: $id's flash is the image" $id; done

  # --watch through FTDI's library, with a udev rule that frees each FTDI
  # adapter from ftdi_sio as it binds (as doc/hardware.md has it): the four
  # are written but the one on hub port 2, unplugged in its write; then
  # one more is plugged in on hub port 4.
  mkdir -p /run/udev/rules.d
  cat >/run/udev/rules.d/71-ftdi-unbind.rules <<'END'
ACTION=="bind", SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_interface", DRIVER=="ftdi_sio", ATTRS{idVendor}=="0403", RUN+="/bin/sh -c 'echo %k > /sys/bus/usb/drivers/ftdi_sio/unbind'"
END
  udevadm control --reload >>"$out/udevd.log" 2>&1
  watch watch-ftdi "$ftdi" "FTDI's library" b4 b6 b1 b2 b4 b5
  ;;
slots)
  # tolvane-batch as a bench: four slots on the hub (A1 to A4 on its ports
  # 1 to 4, A5 on its port 5 for a board moved there), s2 and s3 with one
  # serial number, s4 refusing a data block of its first write through each
  # library.
  export TOLVANE_PROGRAM=$tolvane
  hub_device=$(ls /sys/bus/usb/devices | grep -E '^[0-9]+-3$' | head -n 1)
  bus=${hub_device%%-*}
  check "rig: the hub is on root port 3" "${hub_device:-no hub}" [ -n "$hub_device" ]
  usb_of() { echo "$bus-$(cat "$out/nodes/$1/port")"; }
  slot_of() { local port; port=$(cat "$out/nodes/$1/port"); echo "A${port#3.}"; }
  slots=$out/slots.txt
  { echo "# slot  USB port"; for n in 1 2 3 4 5; do echo "A$n $bus-3.$n"; [ $n = 2 ] && echo; done; } >"$slots"
  tab=$'\t'
  sha=$(sha256sum "$image" | cut -d' ' -f1)
  # record REPORT SLOT FILTER: jq's FILTER over the last record of SLOT.
  record() { jq -c --arg slot "$2" "select(.slot == \$slot) | $3" "$1" 2>&1 | tail -n 1; }
  # The check after each write: keeps the board's environment and whether
  # TOLVANE_IMAGE holds the image, and fails the board in slot A2.
  cat >"$out/then.sh" <<'END'
#!/bin/sh
{ env | grep '^TOLVANE_' | sort; cmp -s "$TOLVANE_IMAGE" "$THEN_IMAGE" && echo "image: the same bytes"; } >"$THEN_DIR/$TOLVANE_SLOT.env"
echo "checking $TOLVANE_SLOT"
[ "$TOLVANE_SLOT" != A2 ] || { echo "A2 fails its check"; exit 1; }
echo "$TOLVANE_SLOT passes"
END
  chmod +x "$out/then.sh"

  # retry KEY LIBRARY LABEL: s4 (A4) refuses its 30th block, in the data
  # phase, so that its update is left open; --retries 1 writes it again at
  # 65534.
  retry() {
    local key=$1 library=$2 label=$3 report=$out/retry-$1.jsonl name=retry-$1
    trial "$name" env TOLVANE_D2XX="$library" "$batch" --slots "$slots" -p A4 --retries 1 --report "$report" -w "$image"
    check "12 --retries 1, $label: A4 is written, exit 0" "exit $(exit_of $name): $(said "$(stdout_of $name)" 3)" \
      same "$(exit_of $name)" 0
    local saw
    saw=$(record "$report" A4 '[(.attempts | length), .attempts[0].status, (.attempts[0].reason // "" | test("update is still open")), .attempts[1].status, .attempts[1].address, .written]')
    check "12 --retries 1, $label: two attempts, the first refused with its update open, the second at 65534 (attempts, status, open, status, address, written)" \
      "$saw" same "$saw" '[2,249,true,0,"65534",true]'
    check "12 --retries 1, $label: the node refused block 30 once" "$(grep -c ' fault ' "$out/trials/$name/node-s4.log") fault(s)" \
      same "$(grep -c ' fault ' "$out/trials/$name/node-s4.log")" 1
    local closed=yes
    flash_holds s4 || closed=no
    check_flash "12 --retries 1, $label: A4's flash is the image" s4
    # Not written: its update is still open. Closed by a write at 65534, so
    # that the checks after these are not about it, and its node's count of
    # data blocks is the same as after the retry.
    if [ $closed = no ]; then
      trial "close-$key" env TOLVANE_D2XX="$library" "$tolvane" -p "usb:$(usb_of s4)" -a 65534 -w "$image"
      rm -f "$out/nodes/s4/flash.bin"
    fi
  }

  # bench_checks KEY LIBRARY LABEL: -s, with and without the slot file; a write of
  # the four with it (the two of one serial number each its own); --then
  # with the board in its environment, failing A2; --watch, with s1 moved
  # to another slot once the four are written.
  bench_checks() {
    local key=$1 library=$2 label=$3 id port slot line saw report
    local with=(env TOLVANE_D2XX="$library" "$batch")
    trial "list-$key" "${with[@]}" -s
    check "11 -s, $label: a line a board, exit 0" "exit $(exit_of list-$key), $(wc -l <"$(stdout_of list-$key)") lines" \
      same "$(exit_of list-$key):$(wc -l <"$(stdout_of list-$key)")" 0:4
    trial "list-slots-$key" "${with[@]}" --slots "$slots" -s
    for id in s1 s2 s3 s4; do
      port=$(usb_of $id)
      line="$port$tab$port$tab$(serial_of $id)${tab}QEMU USB SERIAL${tab}usb:$port"
      check "11 -s, $label: the board on hub port ${port#*-}, by its USB port" "$(grep -F "$tab$port$tab" "$(stdout_of list-$key)" | cat -A | paste -sd'|')" \
        grep -qFx "$line" "$(stdout_of list-$key)"
      line="$(slot_of $id)$tab$port$tab$(serial_of $id)${tab}QEMU USB SERIAL${tab}usb:$port"
      check "11 -s --slots, $label: the board on hub port ${port#*-}, by its slot" "$(grep -F "$tab$port$tab" "$(stdout_of list-slots-$key)" | cat -A | paste -sd'|')" \
        grep -qFx "$line" "$(stdout_of list-slots-$key)"
    done

    report=$out/bench-$key.jsonl
    trial "bench-$key" "${with[@]}" --slots "$slots" --report "$report" -w "$image"
    check "13 --slots, $label: the four written, exit 0" "exit $(exit_of bench-$key): $(said "$(stdout_of bench-$key)" 2)" \
      same "$(exit_of bench-$key)" 0
    for id in s1 s2 s3 s4; do
      slot=$(slot_of $id)
      port=$(usb_of $id)
      check "13 --slots, $label: $slot's plain lines name its slot" "$(grep -E "^$slot[^A-Za-z0-9]" "$(stdout_of bench-$key)" | tail -n 1)" \
        has "$(stdout_of bench-$key)" "^$slot[^A-Za-z0-9].*Success"
      saw=$(record "$report" "$slot" '[.slot, .usb_port, .serial, .written]')
      check "13 --slots, $label: $slot's record (slot, usb_port, serial, written)" "$saw" \
        same "$saw" "[\"$slot\",\"$port\",\"$(serial_of $id)\",true]"
      case $id in
        s2|s3) check_flash "14 one serial number, $label: $slot's own flash ($id) is the image" $id ;;
        *) check_flash "13 --slots, $label: $slot's flash is the image" $id ;;
      esac
    done

    report=$out/then-$key.jsonl
    local thendir=$out/then-$key
    mkdir -p "$thendir"
    trial "then-$key" env THEN_DIR="$thendir" THEN_IMAGE="$image" "${with[@]}" --slots "$slots" \
      --then "$out/then.sh" --report "$report" -w "$image"
    saw="exit $(exit_of then-$key), not written: $(jq -s -c '[.[] | select(.written != true) | .slot]' "$report" 2>&1)"
    check "15 --then, $label: A2 alone fails, by its check, so exit 1" "$saw: $(said "$(stdout_of then-$key)" 3)" \
      same "$saw" 'exit 1, not written: ["A2"]'
    for id in s1 s2 s3 s4; do
      slot=$(slot_of $id)
      port=$(usb_of $id)
      local want=("TOLVANE_CHIP=JN5168" "TOLVANE_IMAGE=" "TOLVANE_PORT=usb:$port" "TOLVANE_SERIAL=$(serial_of $id)"
        "TOLVANE_SHA256=$sha" "TOLVANE_SLOT=$slot" "TOLVANE_USB_PORT=$port" "image: the same bytes")
      local missing=() item
      for item in "${want[@]}"; do
        grep -qF -- "$item" "$thendir/$slot.env" 2>/dev/null || missing+=("$item")
      done
      check "15 --then, $label: $slot's check sees its board" \
        "$(paste -sd' ' "$thendir/$slot.env" 2>&1)${missing[*]:+; missing: ${missing[*]}}" [ ${#missing[@]} -eq 0 ]
      saw=$(record "$report" "$slot" '[.written, (.reason // "" | startswith("check failed")), .then.exit, .then.last_line, .then.timed_out]')
      if [ "$slot" = A2 ]; then
        check "15 --then, $label: A2 failed by its check (written, check failed, exit, last line, timed out)" "$saw" \
          same "$saw" '[false,true,1,"A2 fails its check",false]'
      else
        check "15 --then, $label: $slot passed its check (written, check failed, exit, last line, timed out)" "$saw" \
          same "$saw" "[true,false,0,\"$slot passes\",false]"
      fi
      rm -f "$out/nodes/$id/flash.bin"
    done
  }

  # moved KEY LIBRARY LABEL ID PORT: --watch writes the four; then ID is
  # taken off and plugged in at hub port PORT, another slot, and is written
  # again there.
  moved() {
    local key=$1 library=$2 label=$3 id=$4 to=$5 name=watch-$4-$1 dir watcher from ended
    dir=$out/trials/$name
    mkdir -p "$dir"
    from=$(slot_of $id)
    ended='^A[1-5][^A-Za-z0-9].*(Success|Error)'
    request mark "start $name"
    env TOLVANE_D2XX="$library" "$batch" --watch --slots "$slots" -w "$image" >"$dir/stdout" 2>"$dir/stderr" </dev/null &
    watcher=$!
    within 60 at_least 4 "$dir/stdout" "$ended"
    check "16 --watch, $label: the four are written" "$(grep -E "$ended" "$dir/stdout" | paste -sd'|')" \
      [ "$(grep -cE '^A[1-5][^A-Za-z0-9].*Success' "$dir/stdout")" -eq 4 ]
    rm -f "$out/nodes/$id/flash.bin"
    local before
    before=$(wc -l <"$dir/stdout")
    request unplug $id
    within 30 [ ! -e "/sys/bus/usb/devices/$(usb_of $id)" ]
    # Off the bench for a moment, as an operator's hand takes it: the
    # watcher's scans see the slot empty.
    sleep 3
    request plug $id "3.$to"
    local slot=A$to
    within 60 grep -qE "^$slot[^A-Za-z0-9].*(Success|Error)" "$dir/stdout"
    kill -INT $watcher
    within 30 bash -c "! kill -0 $watcher 2>/dev/null"
    kill -9 $watcher 2>/dev/null
    wait $watcher
    echo $? >"$dir/exit"
    request mark "end $name"
    check "16 --watch, $label: $id moved from $from to $slot is written again" \
      "$(tail -n +$((before + 1)) "$dir/stdout" | grep -E "^$slot[^A-Za-z0-9]" | paste -sd'|')" \
      has "$dir/stdout" "^$slot[^A-Za-z0-9].*Success"
    check_flash "16 --watch, $label: $id's flash, written in $slot, is the image" $id
  }

  # The retries first, through each library, so that s4's refusals meet
  # the first write of each.
  retry serial "$serial" "serial-port library"
  s4_interface=$(usb_of s4):1.0
  echo "$s4_interface" >/sys/bus/usb/drivers/ftdi_sio/unbind
  retry ftdi "$ftdi" "FTDI's library"
  echo "$s4_interface" >/sys/bus/usb/drivers/ftdi_sio/bind
  settle
  within 30 bound 4

  bench_checks serial "$serial" "serial-port library"
  moved serial "$serial" "serial-port library" s1 5

  # FTDI's library with ftdi_sio loaded and a udev rule that frees each
  # board from it as it binds, as a bench would have it: a board put back
  # is ftdi_sio's for a moment, and --watch opens it again once it is free.
  unbind_all
  mkdir -p /run/udev/rules.d
  cat >/run/udev/rules.d/71-ftdi-unbind.rules <<'END'
ACTION=="bind", SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_interface", DRIVER=="ftdi_sio", ATTRS{idVendor}=="0403", RUN+="/bin/sh -c 'echo %k > /sys/bus/usb/drivers/ftdi_sio/unbind'"
END
  udevadm control --reload >>"$out/udevd.log" 2>&1
  bench_checks ftdi "$ftdi" "FTDI's library"
  moved ftdi "$ftdi" "FTDI's library" s1 1
  ;;
bench)
  # Measured, not checked (bench/usb-rig-bench.sh): six writes of a 480 KiB
  # JN5169 image through each library; wall and CPU seconds of each.
  big=$out/app-JN5169-480k.bin
  "$build/make-image" 0x000B 491520 "$big"
  printf 'library	run	seconds	user	system
' >"$out/bench.tsv"
  TIMEFORMAT='%R %U %S'
  for library in serial ftdi; do
    [ $library = ftdi ] && unbind_all
    [ $library = ftdi ] && path=$ftdi || path=$serial
    for run in 1 2 3 4 5 6; do
      { time TOLVANE_D2XX="$path" "$tolvane" -p BRD0001 -w "$big" >"$out/bench-$library-$run.out" 2>&1; } 2>"$out/bench-$library-$run.time"
      read -r seconds user system <"$out/bench-$library-$run.time"
      printf '%s\t%s\t%s\t%s\t%s\n' $library $run "$seconds" "$user" "$system" >>"$out/bench.tsv"
      check "bench $library run $run: Success" "$seconds s: $(said "$out/bench-$library-$run.out" 1)" \
        has "$out/bench-$library-$run.out" 'Success$'
    done
  done
  ;;
*)
  echo "guest: no group '$group'" >&2
  echo 2 >"$out/guest.status"
  exit 2 ;;
esac
echo 0 >"$out/guest.status"
