#!/usr/bin/env bash
# The several-boards benchmark: sixteen virtual boards behind sixteen
# adapters, the link model on (tolvane's 2 ms latency timer and event
# character, 1 ms USB frames), an application image of 480 KiB (491,520
# bytes) each; measured side by side in one run:
#
#   - one board alone: tolvane -p VA000001 -w IMAGE, wall time;
#   - the batch: tolvane-batch -w IMAGE over all sixteen, wall time, its
#     own CPU time and its children's (the sixteen tolvane processes and
#     the scan; from getrusage inside it, through bench/batch-rusage.cc),
#     and its own peak memory;
#   - the batch's own peak memory with a 32 KiB image, against the 480 KiB
#     one, and with four boards against sixteen: it must grow with neither;
#   - the floor: bench/batch-floor.cc, which makes only the system calls
#     that any batch of one process per board makes, its CPU measured the
#     same way;
#   - the bench's case: the sixteen boards with --then true --retries 1 (no
#     failures, so one check per board and no retry), wall time against one
#     board alone, and the batch's own CPU against the floor's with the same
#     sixteen checks (batch-floor --then true: a shell started per board,
#     its output read), the checks' own CPU shown beside.
#
#   bench/batch-bench.sh [build folder]     (default: build/linux, built first)
#
# Environment: RUNS (runs of each, alternating, median taken; default 5).
# Goals: batch wall time at most 1.2 x one board's; the batch's own CPU at
# most 1.1 x the floor program's, measured in the same run (with checks:
# the floor's that runs the same checks); its memory flat
# with the image's size and the number of boards. The wall times are real time: the link
# model's time is modelled and costs no real time, so both are the host's
# work (each tolvane's, and the real 500 ms pause after the open request).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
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
work="$build/bench/batch"
rm -rf "$work"
mkdir -p "$work"
c++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -o "$work/batch-measure" bench/batch-measure.cc
# The C compiler's driver links it without the C++ runtime.
cc -x c++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -fno-exceptions -fno-rtti -shared -fPIC \
  -o "$work/batch-rusage.so" bench/batch-rusage.cc
mkdir -p "$work/floor"
cc -x c++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -fno-exceptions -fno-rtti \
  -o "$work/floor/tolvane-batch" bench/batch-floor.cc
export LD_LIBRARY_PATH="$build/virtual-adapter"
export TOLVANE_PROGRAM="$build/tolvane"

# JN5169 images (type 0x000B): 480 KiB and 32 KiB after the header word.
"$build/make-image" 0x000B 491520 "$work/app-480k.bin" >/dev/null
"$build/make-image" 0x000B 32768 "$work/app-32k.bin" >/dev/null

{
  for i in $(seq 1 16); do
    serial=$(printf 'VA%06d' "$i")
    printf 'adapter serial=%s com=%d\nflash adapter=%s file="%s/flash-%d.bin"\n' "$serial" "$i" "$serial" "$work" "$i"
  done
  echo 'node chip=0x0F03000B loader=1'
  echo 'link'
} >"$work/scenario.txt"
export TOLVANE_VIRTUAL_SCENARIO="$work/scenario.txt"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/one" ; : >"$work/batch" ; : >"$work/small" ; : >"$work/four" ; : >"$work/cpu" ; : >"$work/floor-cpu"
: >"$work/then" ; : >"$work/then-cpu" ; : >"$work/floor-then-cpu"
checking=(--then true --retries 1)
# Whether this tolvane-batch runs the checks: each record then has one that passed.
"$build/batch/tolvane-batch" -w "$work/app-32k.bin" "${checking[@]}" --report "$work/then.jsonl" >/dev/null || true
checked=$(grep -c '"then":{"exit":0,' "$work/then.jsonl" || true)
for _ in $(seq 1 "$runs"); do
  "$work/batch-measure" "$build/tolvane" -p VA000001 -w "$work/app-480k.bin" >>"$work/one"
  "$work/batch-measure" "$build/batch/tolvane-batch" -w "$work/app-480k.bin" >>"$work/batch"
  "$work/batch-measure" "$build/batch/tolvane-batch" -w "$work/app-32k.bin" >>"$work/small"
  "$work/batch-measure" "$build/batch/tolvane-batch" -p VA000001 -p VA000002 -p VA000003 -p VA000004 \
    -w "$work/app-480k.bin" >>"$work/four"
  # CPU to the microsecond, from inside (/proc counts in 10 ms ticks).
  BATCH_RUSAGE_FILE="$work/cpu" BATCH_PRELOAD="$work/batch-rusage.so" \
    "$work/batch-measure" "$build/batch/tolvane-batch" -w "$work/app-480k.bin" >/dev/null
  BATCH_RUSAGE_FILE="$work/floor-cpu" BATCH_PRELOAD="$work/batch-rusage.so" \
    "$work/batch-measure" "$work/floor/tolvane-batch" -w "$work/app-480k.bin" >/dev/null
  "$work/batch-measure" "$build/batch/tolvane-batch" -w "$work/app-480k.bin" "${checking[@]}" >>"$work/then"
  BATCH_RUSAGE_FILE="$work/then-cpu" BATCH_PRELOAD="$work/batch-rusage.so" \
    "$work/batch-measure" "$build/batch/tolvane-batch" -w "$work/app-480k.bin" "${checking[@]}" >/dev/null
  BATCH_RUSAGE_FILE="$work/floor-then-cpu" BATCH_PRELOAD="$work/batch-rusage.so" \
    "$work/batch-measure" "$work/floor/tolvane-batch" -w "$work/app-480k.bin" --then true >/dev/null
done
for f in one batch small four then; do
  if awk '$5 != 0 { bad = 1 } END { exit !bad }' "$work/$f"; then
    echo "batch-bench: a run of '$f' did not succeed:" >&2
    cat "$work/$f" >&2
    exit 1
  fi
done
for i in $(seq 1 16); do
  cmp -s "$work/flash-$i.bin" "$work/flash-1.bin" || { echo "batch-bench: board $i's flash differs" >&2; exit 1; }
done

one=$(awk '{ print $1 }' "$work/one" | median)
wall=$(awk '{ print $1 }' "$work/batch" | median)
own=$(awk '{ print $1 }' "$work/cpu" | median)
children=$(awk '{ print $2 }' "$work/cpu" | median)
floor=$(awk '{ print $1 }' "$work/floor-cpu" | median)
peak=$(awk '{ print $4 }' "$work/batch" | median)
peakSmall=$(awk '{ print $4 }' "$work/small" | median)
peakFour=$(awk '{ print $4 }' "$work/four" | median)
thenWall=$(awk '{ print $1 }' "$work/then" | median)
thenOwn=$(awk '{ print $1 }' "$work/then-cpu" | median)
floorThen=$(awk '{ print $1 }' "$work/floor-then-cpu" | median)
# The checks' own CPU: what the floor's children cost with them, less without.
floorChildren=$(awk '{ print $2 }' "$work/floor-cpu" | median)
floorThenChildren=$(awk '{ print $2 }' "$work/floor-then-cpu" | median)
awk -v one="$one" -v wall="$wall" -v own="$own" -v children="$children" -v floor="$floor" -v peak="$peak" \
    -v small="$peakSmall" -v four="$peakFour" -v runs="$runs" -v thenWall="$thenWall" -v thenOwn="$thenOwn" \
    -v floorThen="$floorThen" -v checks="$floorThenChildren" -v noChecks="$floorChildren" -v checked="$checked" 'BEGIN {
  printf "sixteen boards, 480 KiB each, link model on; median of %d runs\n", runs
  printf "  one board alone (tolvane):   wall %8.3f s\n", one / 1e6
  printf "  sixteen boards (batch):      wall %8.3f s   = %.2f x one board   (goal: at most 1.20)\n", wall / 1e6, wall / one
  printf "  tolvane-batch own CPU:            %8.2f ms  = %.2f x the floor   (goal: at most 1.10); %.2f %% of its children'"'"'s %.3f s\n", own / 1e3, own / floor, 100 * own / children, children / 1e6
  printf "  the floor (bench/batch-floor.cc): %8.2f ms  = %.2f %%: only the system calls any such batch makes\n", floor / 1e3, 100 * floor / children
  printf "  tolvane-batch peak memory:        %8d KiB with 480 KiB images, %d KiB with 32 KiB images, %d KiB with four boards\n", peak, small, four
  printf "sixteen boards with --then true --retries 1 (no failures)%s\n", checked == 16 ? "" : ": THE CHECKS DID NOT RUN (" checked " of 16 records had one)"
  printf "  sixteen boards (batch):      wall %8.3f s   = %.2f x one board   (goal: at most 1.20)\n", thenWall / 1e6, thenWall / one
  printf "  tolvane-batch own CPU:            %8.2f ms  = %.2f x the floor with its checks (goal: at most 1.10)\n", thenOwn / 1e3, thenOwn / floorThen
  printf "  the floor with sixteen checks:    %8.2f ms; the checks'"'"' own CPU %.2f ms\n", floorThen / 1e3, (checks - noChecks) / 1e3
}'
