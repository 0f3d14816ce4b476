#!/usr/bin/env bash
# The transfer benchmark: writes application images of 32 KiB, 224 KiB and
# 480 KiB (the largest, 491,520 bytes) to a virtual JN5169 node and prints
# what each costs the host and how long it would take on a real line.
#
#   bench/transfer-bench.sh [build folder]     (default: build/linux, built first)
#
# Environment: RUNS (CPU runs per size, median taken; default 5),
# BLOCK_US (the modelled node's time per data block, µs; default 0),
# BASELINE (another tolvane binary, e.g. one built from main: its CPU is
# measured in the same runs, alternating with this one's, on the same
# virtual adapter).
#
# Measured on the virtual node (link model off): the tolvane process's CPU
# time (user + system, from wait4 of the child) with the adapter's log off
# and on (the virtual adapter runs inside the process, so its simulation
# and logging are in these figures), the host's own time outside the D2XX
# calls, the peak resident memory, the D2XX calls and the bytes per block.
# Modelled by the link model: the run's time on a 1,000,000 baud line,
# under each USB assumption (1 ms frames: a full-speed adapter on a
# full-speed port; 0.125 ms: behind a high-speed hub), with the adapter's
# latency timer at its default of 16 ms (FT_SetLatencyTimer and
# FT_SetChars refused), at the 2 ms that tolvane sets (FT_SetChars
# refused), and at 2 ms with the event character tolvane sets; the last
# also with a node that numbers its acknowledgements, so that they differ
# per block and the event character seldom helps. Beside them the wire
# time of every byte of the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prologue.sh

runs=${RUNS:-5}
block_us=${BLOCK_US:-0}
if [ $# -ge 1 ]; then
  build=$1
  quietly cmake --build "$build"
else
  build=build/linux
  prepare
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
# Link-model runs: <kind>-<USB frame µs>. A refused call leaves the
# adapter as it was: its 16 ms timer, no event character.
usb_frames=(1000 125)
kinds=(t16 t2 event numbered)
for frame in "${usb_frames[@]}"; do
  link="link block=$block_us usb-frame=$frame"
  printf '%s\n%s\nfail FT_SetLatencyTimer status=17\nfail FT_SetChars status=17\n' "$node_lines" "$link" \
    >"$work/t16-$frame.scenario"
  printf '%s\n%s\nfail FT_SetChars status=17\n' "$node_lines" "$link" >"$work/t2-$frame.scenario"
  printf '%s\n%s\n' "$node_lines" "$link" >"$work/event-$frame.scenario"
  printf '%s acks=numbered\n%s\n' "$node_lines" "$link" >"$work/numbered-$frame.scenario"
done

# measure <scenario> <log or ""> <image> [program]: prints "<cpu µs> <peak KiB> <exit>".
measure() {
  TOLVANE_VIRTUAL_SCENARIO="$1" TOLVANE_VIRTUAL_LOG="$2" \
    "$work/measure" "${4:-$build/tolvane}" -w "$3" | awk '{ print $1 + $2, $3, $5 }'
}
baseline=${BASELINE:-}
[ -z "$baseline" ] || baseline=$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The summary line of a link-model log, one field.
link_field() { awk -v f="$2" '$2 == "link" { for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == f) print kv[2] } }' "$1"; }

measured=()
modelled=()
largest_cpu=0 largest_base=0 largest_wire=0 small_rss=0 large_rss=0 ratio=0
event_ratios=()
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

  # This build's runs alternate with the baseline's, so that both meet the
  # same load on the machine.
  cpu_list=() rss_list=() base_list=()
  for _ in $(seq "$runs"); do
    read -r cpu rss _ < <(measure "$work/plain.scenario" "" "$image")
    cpu_list+=("$cpu") rss_list+=("$rss")
    if [ -n "$baseline" ]; then
      read -r base _ _ < <(measure "$work/plain.scenario" "" "$image" "$baseline")
      base_list+=("$base")
    fi
  done
  cpu=$(printf '%s\n' "${cpu_list[@]}" | median)
  rss=$(printf '%s\n' "${rss_list[@]}" | median)
  base=0
  [ -z "$baseline" ] || base=$(printf '%s\n' "${base_list[@]}" | median)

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

  declare -A elapsed=()
  for frame in "${usb_frames[@]}"; do
    for kind in "${kinds[@]}"; do
      run_log="$work/$kind-$frame.log"
      rm -f "$run_log"
      read -r _ _ status < <(measure "$work/$kind-$frame.scenario" "$run_log" "$image")
      if [ "$status" != 0 ]; then
        echo "The $kib KiB image was not written under $kind-$frame (exit $status)." >&2
        exit 1
      fi
      elapsed[$kind-$frame]=$(link_field "$run_log" elapsed)
    done
  done
  wire=$(link_field "$work/t2-1000.log" wire)
  host=$(link_field "$work/t2-1000.log" host)

  measured+=("$(awk -v k="$kib" -v b="$blocks" -v c="$cpu" -v l="$logged" -v h="$host" -v r="$rss" \
      -v n="$calls" -v o="$out" -v i="$in" 'BEGIN {
    printf "| %3d KiB | %4d | %6.1f | %6.1f | %6.1f | %6d | %5d | %4.2f | %5.1f / %4.1f |",
      k, b, c / 1000, l / 1000, h - 500, r, n, n / b, o / b, i / b }')")
  for frame in "${usb_frames[@]}"; do
    modelled+=("$(awk -v k="$kib" -v u="$frame" -v w="$wire" -v s="${elapsed[t16-$frame]}" \
        -v f="${elapsed[t2-$frame]}" -v e="${elapsed[event-$frame]}" -v d="${elapsed[numbered-$frame]}" 'BEGIN {
      printf "| %3d KiB | %5.3f ms | %6.2f | %6.2f | %6.2f | %6.2f | %4.2f | %6.2f |",
        k, u / 1000, w / 1000, s / 1000, f / 1000, e / 1000, e / f, d / 1000 }')")
    if [ "$kib" = 480 ]; then
      event_ratios+=("$frame $(awk -v f="${elapsed[t2-$frame]}" -v e="${elapsed[event-$frame]}" 'BEGIN { printf "%.2f", e / f }')")
      [ "$frame" = 1000 ] && ratio=$(awk -v s="${elapsed[t16-$frame]}" -v f="${elapsed[t2-$frame]}" 'BEGIN { printf "%.2f", f / s }')
    fi
  done

  [ "$kib" = 32 ] && small_rss=$rss
  if [ "$kib" = 480 ]; then
    large_rss=$rss largest_cpu=$cpu largest_base=$base largest_wire=$wire
  fi
done

echo "Measured on the virtual node (JN5169, link model off; median of $runs runs; CPU is the"
echo "tolvane process's user + system time, virtual adapter included; 'host outside calls' is"
echo "the real time between D2XX calls on the 2 ms, 1 ms-frame link-model run, less the 500 ms pause):"
echo
echo "| image | blocks | CPU, log off (ms) | CPU, log on (ms) | host outside calls (ms) | peak RSS (KiB) | D2XX calls | calls per block | bytes out / in per block |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${measured[@]}"
echo
echo "Modelled by the link model (1,000,000 baud, 10 bits a byte, node $block_us µs per block;"
echo "each packet reaches the host at the next USB frame boundary; host time between calls"
echo "added as measured, the 500 ms pause included; times in seconds):"
echo
echo "| image | USB frame | wire time | 16 ms timer | 2 ms timer | 2 ms + event character | event / 2 ms | 2 ms + event, acknowledgements numbered |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${modelled[@]}"
echo
awk -v c="$largest_cpu" -v w="$largest_wire" -v s="$small_rss" -v l="$large_rss" -v q="$ratio" 'BEGIN {
  printf "Goals: CPU of the 480 KiB image %.1f ms, 1 %% of its wire time %.1f ms: %s\n", c / 1000, w / 100, c / 1000 <= w / 100 ? "met" : "NOT met"
  # The image is held in memory once, whole: the larger image may cost its
  # 448 KiB more, and no more than a tenth of the small run beside that.
  printf "       peak memory 480 KiB vs 32 KiB: %+d KiB, the image once (448 KiB more) and a constant: %s\n", l - s, l - s <= 448 + s / 10 ? "met" : "NOT met"
  printf "       modelled 2 ms / 16 ms (1 ms frames): %.2f (at most 0.33): %s\n", q, q <= 1 / 3 ? "met" : "NOT met"
}'
for entry in "${event_ratios[@]}"; do
  read -r frame r <<<"$entry"
  awk -v u="$frame" -v r="$r" 'BEGIN {
    printf "       modelled 480 KiB, event character / 2 ms timer alone (%.3f ms frames): %.2f (at most 0.6): %s\n", u / 1000, r, r <= 0.6 ? "met" : "NOT met" }'
done
if [ -n "$baseline" ]; then
  awk -v c="$largest_cpu" -v b="$largest_base" 'BEGIN {
    printf "       CPU of the 480 KiB image %.1f ms, baseline %.1f ms: %+.1f %% (within 5 %%): %s\n", c / 1000, b / 1000, (c - b) * 100 / b, (c - b) * 100 / b <= 5 ? "met" : "NOT met" }'
fi
