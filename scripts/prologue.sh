# Sourced, from the repository's root, by the scripts that build and run
# things (scripts/test.sh, reliability.sh, demo.sh, serial-demo.sh,
# bench/transfer-bench.sh): what they share.
#
# jobs: how many tests run at once. Most tests wait (100 ms and 500 ms
# pauses, 1000 ms read time-outs) rather than compute, so four per core, at
# most 16; CTEST_PARALLEL_LEVEL, or TOLVANE_TEST_JOBS, sets it.
jobs=${TOLVANE_TEST_JOBS:-${CTEST_PARALLEL_LEVEL:-}}
if [ -z "$jobs" ]; then
  jobs=$(($(nproc) * 4))
  [ "$jobs" -le 16 ] || jobs=16
fi

# prepare [--show] [SETUP-FLAG...] [-- TARGET...]: installs what is missing
# (scripts/setup.sh with the flags), then configures the linux preset and
# builds it, or only the targets named. Quiet unless --show, but a failing
# step prints what it said. SECONDS counts from the configure on, not the
# set-up.
prepare() {
  local show=no flags=() targets=()
  while [ $# -gt 0 ]; do
    case $1 in
      --show) show=yes ;;
      --) shift; targets=("$@"); break ;;
      *) flags+=("$1") ;;
    esac
    shift
  done
  scripts/setup.sh "${flags[@]}"
  SECONDS=0
  local build=(cmake --build --preset linux)
  [ ${#targets[@]} -eq 0 ] || build+=(--target "${targets[@]}")
  if [ $show = yes ]; then
    cmake --preset linux
    "${build[@]}"
  else
    quietly cmake --preset linux
    quietly "${build[@]}"
  fi
}

# quietly COMMAND...: runs it with its output kept back, shown if it fails.
quietly() {
  local said status=0
  said=$("$@" 2>&1) || status=$?
  [ $status -eq 0 ] || printf '%s\n' "$said" >&2
  return $status
}
