#!/usr/bin/env bash
# The transfer benchmark: writes application images of 32 KiB, 224 KiB and
# 480 KiB (the largest, 491,520 bytes) to a virtual JN5169 node and prints
# what each costs the host and how long it would take on a real line.
#
#   bench/transfer-bench.sh [build folder]     (default: build/linux, built first)
#
# Environment: RUNS (CPU runs per size, median taken; default 5),
# BLOCK_US (the modelled node's time per data block, µs; default 0).
#
# Measured on the virtual node (link model off): the tolvane process's CPU
# time (user + system, from wait4 of the child) with the adapter's log off
# and on (the virtual adapter runs inside the process, so its simulation
# and logging are in these figures), the host's own time outside the D2XX
# calls, the peak resident memory, the D2XX calls and the bytes per block.
# Modelled by the link model: the run's time on a 1,000,000 baud line with
# the adapter's latency timer at its default of 16 ms (FT_SetLatencyTimer
# refused) and at the 2 ms that tolvane sets, beside the wire time of every
# byte of the run.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
block_us=${BLOCK_US:-0}
if [ $# -ge 1 ]; then
  build=$1
  cmake --build "$build" >/dev/null
else
  build=build/linux
  scripts/setup.sh
  cmake --preset linux >/dev/null
  cmake --build --preset linux >/dev/null
fi
build=$(cd "$build" && pwd)

work="$build/bench"
mkdir -p "$work"
c++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -o "$work/measure" bench/measure.cc
export LD_LIBRARY_PATH="$build/virtual-adapter"

# One scenario per kind of run: a JN5169 node with its loader on COM3.
node_lines='adapter serial=VA000001 com=3
node chip=0x0F03000B loader=1'
printf '%s\n' "$node_lines" >"$work/plain.scenario"
printf '%s\nflash file="%s"\n' "$node_lines" "$work/flash.bin" >"$work/check.scenario"
printf '%s\nlink block=%s\n' "$node_lines" "$block_us" >"$work/link2.scenario"
# The adapter keeps its default timer when the call is refused.
printf '%s\nlink block=%s\nfail FT_SetLatencyTimer status=17\n' "$node_lines" "$block_us" >"$work/link16.scenario"

# measure <scenario> <log or ""> <image>: prints "<cpu µs> <peak KiB> <exit>".
measure() {
  TOLVANE_VIRTUAL_SCENARIO="$1" TOLVANE_VIRTUAL_LOG="$2" \
    "$work/measure" "$build/tolvane" -w "$3" | awk '{ print $1 + $2, $3, $5 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The summary line of a link-model log, one field.
link_field() { awk -v f="$2" '$2 == "link" { for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == f) print kv[2] } }' "$1"; }

measured=()
modelled=()
largest_cpu=0 largest_wire=0 small_rss=0 large_rss=0 ratio=0
for kib in 32 224 480; do
  bytes=$((kib * 1024))
  image="$work/image-$kib.bin"
  "$build/make-image" 0x000B "$bytes" "$image"

  # The image is committed whole: checked once, with a flash file.
  rm -f "$work/flash.bin"
  read -r _ _ status < <(measure "$work/check.scenario" "" "$image")
  if [ "$status" != 0 ] || ! cmp -s <(tail -c +5 "$image") "$work/flash.bin"; then
    echo "The $kib KiB image was not committed whole (exit $status)." >&2
    exit 1
  fi

  cpu_list=() rss_list=()
  for _ in $(seq "$runs"); do
    read -r cpu rss _ < <(measure "$work/plain.scenario" "" "$image")
    cpu_list+=("$cpu") rss_list+=("$rss")
  done
  cpu=$(printf '%s\n' "${cpu_list[@]}" | median)
  rss=$(printf '%s\n' "${rss_list[@]}" | median)

  log="$work/run-$kib.log"
  logged_list=()
  for _ in $(seq "$runs"); do
    rm -f "$log"
    read -r logged _ _ < <(measure "$work/plain.scenario" "$log" "$image")
    logged_list+=("$logged")
  done
  logged=$(printf '%s\n' "${logged_list[@]}" | median)
  read -r blocks calls out in < <(awk '
    $2 == "node" && $3 == "block" { blocks++ }
    $2 == "call" { calls++ }
    $2 == "call" && $3 == "FT_Write" { for (i = 4; i <= NF; i++) if ($i ~ /^sent=/) { sub("sent=", "", $i); out += $i } }
    $2 == "call" && $3 == "FT_Read" { for (i = 4; i <= NF; i++) if ($i ~ /^read=/) { sub("read=", "", $i); inb += $i } }
    END { print blocks, calls, out, inb }' "$log")

  for timer in 16 2; do
    rm -f "$work/link$timer.log"
    measure "$work/link$timer.scenario" "$work/link$timer.log" "$image" >/dev/null
  done
  wire=$(link_field "$work/link2.log" wire)
  slow=$(link_field "$work/link16.log" elapsed)
  fast=$(link_field "$work/link2.log" elapsed)
  host=$(link_field "$work/link2.log" host)

  measured+=("$(awk -v k="$kib" -v b="$blocks" -v c="$cpu" -v l="$logged" -v h="$host" -v r="$rss" \
      -v n="$calls" -v o="$out" -v i="$in" 'BEGIN {
    printf "| %3d KiB | %4d | %6.1f | %6.1f | %6.1f | %6d | %5d | %4.2f | %5.1f / %4.1f |",
      k, b, c / 1000, l / 1000, h - 500, r, n, n / b, o / b, i / b }')")
  modelled+=("$(awk -v k="$kib" -v w="$wire" -v s="$slow" -v f="$fast" 'BEGIN {
    printf "| %3d KiB | %6.2f | %6.2f | %6.2f | %4.2f |", k, w / 1000, s / 1000, f / 1000, f / s }')")

  [ "$kib" = 32 ] && small_rss=$rss
  if [ "$kib" = 480 ]; then
    large_rss=$rss largest_cpu=$cpu largest_wire=$wire
    ratio=$(awk -v s="$slow" -v f="$fast" 'BEGIN { printf "%.2f", f / s }')
  fi
done

echo "Measured on the virtual node (JN5169, link model off; median of $runs runs; CPU is the"
echo "tolvane process's user + system time, virtual adapter included; 'host outside calls' is"
echo "the real time between D2XX calls on the 2 ms link-model run, less the 500 ms pause):"
echo
echo "| image | blocks | CPU, log off (ms) | CPU, log on (ms) | host outside calls (ms) | peak RSS (KiB) | D2XX calls | calls per block | bytes out / in per block |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${measured[@]}"
echo
echo "Modelled by the link model (1,000,000 baud, 10 bits a byte, node $block_us µs per block;"
echo "host time between calls added as measured, the 500 ms pause included):"
echo
echo "| image | wire time (s) | 16 ms timer (s) | 2 ms timer (s) | 2 ms / 16 ms |"
echo "|---|---|---|---|---|"
printf '%s\n' "${modelled[@]}"
echo
awk -v c="$largest_cpu" -v w="$largest_wire" -v s="$small_rss" -v l="$large_rss" -v q="$ratio" 'BEGIN {
  printf "Goals: CPU of the 480 KiB image %.1f ms, 1 %% of its wire time %.1f ms: %s\n", c / 1000, w / 100, c / 1000 <= w / 100 ? "met" : "NOT met"
  printf "       peak memory 480 KiB vs 32 KiB: %+.1f %%: %s\n", (l - s) * 100 / s, (l - s) * 100 / s <= 10 && (s - l) * 100 / s <= 10 ? "met" : "NOT met"
  printf "       modelled 2 ms / 16 ms: %.2f (at most 0.33): %s\n", q, q <= 1 / 3 ? "met" : "NOT met"
}'
