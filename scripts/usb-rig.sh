#!/usr/bin/env bash
# The program on the real USB stack: Linux under QEMU with emulated FT232s
# (0403:6001) that the kernel's ftdi_sio binds, through the serial-port
# library and through FTDI's own D2XX library over usbfs, each adapter's
# line answered by the project's pty-node. tests/usb/README.md says what
# is checked and how.
#
#   scripts/usb-rig.sh [GROUP...]      (groups: serial ftdi batch slots, the default; bench)
#
# Makes the rig once per machine in ~/.cache/tolvane/usb-rig (or
# TOLVANE_USB_RIG_DIR): Debian's kernel package, an initramfs, FTDI's
# library from the npm registry (checked against tests/usb/ftdi-d2xx.txt).
# Then boots a guest per group, all at once, builds the linux preset first
# if needed, and prints every check (PASS or FAIL with what it saw) and
# "N passed, N failed". Everything a guest did is in build/usb/GROUP/.
#
# Exit status 0 when every check passed, 1 when any failed or a guest did
# not finish, 77 when the rig cannot run here (not root, no QEMU, no kernel
# package, no FTDI library): the reason is on standard error. Needs root:
# QEMU shares / with the guest over 9p, which mounts and chroots.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
SECONDS=0

skip() { echo "usb rig: $*; skipped" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (QEMU shares / with the guest, which mounts it and chroots into it)"
for tool in qemu-system-x86_64 socat cpio modprobe depmod dpkg-deb apt-get python3 setpriv; do
  command -v "$tool" >/dev/null 2>&1 || skip "no $tool (scripts/setup.sh --usb installs what the rig needs)"
done
[ -x /bin/busybox ] && file -L /bin/busybox 2>/dev/null | grep -qv 'dynamically linked' ||
  skip "no static busybox in /bin/busybox (Debian: busybox-static)"
[ -x /lib/systemd/systemd-udevd ] || skip "no udev (Debian: udev)"

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(serial ftdi batch slots)

cache=${TOLVANE_USB_RIG_DIR:-$HOME/.cache/tolvane/usb-rig}
tests/usb/prepare.sh "$cache"
status=$?
[ $status -eq 77 ] && exit 77
[ $status -eq 0 ] || { echo "usb rig: preparing $cache failed" >&2; exit 1; }
echo "usb rig: prepared in $SECONDS s ($cache: kernel $(ls "$cache/kernel/lib/modules"), FTDI's library $(cat "$cache/d2xx/version"))"

if [ ! -e build/linux/build.ninja ]; then
  cmake --preset linux >/dev/null || exit 1
fi
cmake --build --preset linux >/dev/null || { echo "usb rig: the linux build failed" >&2; exit 1; }
for file in tolvane sim/pty-node batch/tolvane-batch; do
  [ -e "build/linux/$file" ] || { echo "usb rig: build/linux/$file was not built" >&2; exit 1; }
done
[ -e build/linux/serial/libtolvane-serial.so ] ||
  skip "the serial-port library was not built (no libserialport: scripts/setup.sh installs it)"

out=$root/build/usb
mkdir -p "$out"
declare -A pid
for group in "${groups[@]}"; do
  tests/usb/rig.sh "$cache" "$out/$group" "$group" >"$out/$group.log" 2>&1 &
  pid[$group]=$!
done
failed_guests=0
for group in "${groups[@]}"; do
  guest=0
  wait "${pid[$group]}" || guest=$?
  [ -e "$out/$group/trace-checks.txt" ] && python3 tests/usb/requests.py --check "$out/$group" >/dev/null
  echo "== $group ($(sed -n 's/.*qemu ended with .* after \(.*\)$/\1/p' "$out/$group/host.log" 2>/dev/null))"
  cat "$out/$group/checks.txt" 2>/dev/null
  if [ $guest -ne 0 ]; then
    failed_guests=$((failed_guests + 1))
    echo "FAIL $group: the guest did not finish (status $guest): $(tail -n 3 "$out/$group.log" | paste -sd' ')"
  fi
done
checks=()
for group in "${groups[@]}"; do checks+=("$out/$group/checks.txt"); done
passed=$(cat "${checks[@]}" 2>/dev/null | grep -c '^PASS ')
failed=$(cat "${checks[@]}" 2>/dev/null | grep -c '^FAIL ')
failed=$((failed + failed_guests))
echo "usb rig: $SECONDS s in all; the guests' records are in build/usb/"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
