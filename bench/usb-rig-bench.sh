#!/usr/bin/env bash
# The two D2XX libraries on the real USB stack (scripts/usb-rig.sh's rig,
# group bench): six writes each of a 480 KiB JN5169 image through the
# serial-port library over ftdi_sio and through FTDI's library over usbfs,
# and the wall and CPU seconds of each run. QEMU's chip has no baud pacing
# and ignores the latency timer and the event character, so only the host's
# own cost shows; doc/performance.md has the link model's figures for a
# real FT232. Measured, not asserted. As root, after a build.
#
#   bench/usb-rig-bench.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
scripts/usb-rig.sh bench >build/usb-bench.log 2>&1
status=$?
[ $status -eq 0 ] || { tail -n 20 build/usb-bench.log >&2; exit $status; }
awk -F'\t' 'NR > 1 {
    n[$1]++; wall[$1] += $3; cpu[$1] += $4 + $5
    if (!($1 in low) || $3 < low[$1]) low[$1] = $3
    if (!($1 in high) || $3 > high[$1]) high[$1] = $3
  }
  END {
    printf "%-8s %5s %9s %9s %9s %9s\n", "library", "runs", "wall (s)", "fastest", "slowest", "CPU (s)"
    for (l in n) printf "%-8s %5d %9.2f %9.2f %9.2f %9.2f\n", l, n[l], wall[l] / n[l], low[l], high[l], cpu[l] / n[l]
    if (n["serial"] && n["ftdi"])
      printf "ftdi / serial: %.2f x the wall time, %.2f x the CPU\n",
        wall["ftdi"] / n["ftdi"] / (wall["serial"] / n["serial"]), cpu["ftdi"] / n["ftdi"] / (cpu["serial"] / n["serial"])
  }' build/usb/bench/bench.tsv
