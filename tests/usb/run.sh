#!/usr/bin/env bash
# Runs every phase of the trial (guest.sh: bound, unbound, quiet), each in a
# guest of its own, in parallel, into build/usb/<phase>/, then prints each
# trial's command, exit status, wall time and standard error, and writes the
# control requests of each trial to build/usb/<phase>/requests.txt.
#
#   tests/usb/run.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$root/build/usb
"$here/prepare.sh" "${TOLVANE_USB_CACHE:-$out/cache}" || exit 1
status=0
TOLVANE_USB_TIMEOUT=600 "$here/rig.sh" "$out/bound" bound >"$out/bound.log" 2>&1 &
bound=$!
TOLVANE_USB_TIMEOUT=600 "$here/rig.sh" "$out/unbound" unbound >"$out/unbound.log" 2>&1 &
unbound=$!
TOLVANE_USB_NODE='node chip=0x07030008 loader=0x01 address=4660' \
  TOLVANE_USB_TIMEOUT=600 "$here/rig.sh" "$out/quiet" quiet >"$out/quiet.log" 2>&1 &
quiet=$!
for phase in bound unbound quiet; do
  wait "${!phase}" || { status=1; echo "phase $phase failed:"; cat "$out/$phase.log"; }
done
for phase in bound unbound quiet; do
  [ -e "$out/$phase/results.tsv" ] || continue
  echo "## $phase"
  tail -n +2 "$out/$phase/results.tsv" | while IFS=$'\t' read -r name command code seconds; do
    dir=$out/$phase/trials/$name
    echo "$name: exit $code, $seconds s${dir:+}$( [ -e "$dir/after-unplug" ] && echo ", ended $(cat "$dir/after-unplug") s after the unplug")"
    echo "  \$ ${command/$root\//}"
    sed 's/^/  stderr: /' "$dir/stderr"
    [ -e "$dir/flash" ] && echo "  flash: $(cat "$dir/flash")"
  done
  python3 "$here/requests.py" "$out/$phase" >"$out/$phase/requests.txt"
done
exit $status
