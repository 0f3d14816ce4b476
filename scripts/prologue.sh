# Sourced, from the repository's root, by the scripts that build and run
# things (scripts/test.sh, reliability.sh, demo.sh, serial-demo.sh,
# bench/transfer-bench.sh): what they share. Each sources it right after
# its `cd` to the root, without arguments.
#
# jobs: how many tests run at once. Most tests wait (100 ms and 500 ms
# pauses, 1000 ms read time-outs) rather than compute, so four per core, at
# most 16; CTEST_PARALLEL_LEVEL, or TOLVANE_TEST_JOBS, sets it.
jobs=${TOLVANE_TEST_JOBS:-${CTEST_PARALLEL_LEVEL:-}}
if [ -z "$jobs" ]; then
  jobs=$(($(nproc) * 4))
  [ "$jobs" -le 16 ] || jobs=16
fi

# The running script by a path that holds after the cd (OLDPWD is where it
# was started from), and its arguments: install_packages starts it again.
case $0 in
/*) script=$0 ;;
*) script=$OLDPWD/$0 ;;
esac
script_arguments=("$@")

# install_packages [SETUP-FLAG...]: scripts/setup.sh with the flags. Only
# installing packages needs root: under sudo, in a checkout that belongs to
# the user who called sudo, the script then starts again as that user, so
# that build/ (and ~/.cache/tolvane) stay theirs and their next run without
# sudo can write there. A build/ left to root by an earlier run is handed
# back first.
install_packages() {
  scripts/setup.sh "$@"
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "${SUDO_UID:-0}" -ne 0 ] &&
    [ "$(stat -c %u .)" = "$SUDO_UID" ]; then
    [ ! -e build ] || chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" build
    echo "Packages are in place; building as $SUDO_USER." >&2
    exec runuser -u "$SUDO_USER" -- bash "$script" "${script_arguments[@]}"
  fi
}

# prepare [--show] [SETUP-FLAG...] [-- TARGET...]: installs what is missing
# (install_packages with the flags), then configures the linux preset and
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
  install_packages "${flags[@]}"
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

# show_command WORD...: prints "$ " and the words, each quoted as the shell
# needs it, so that the line can be pasted from the repository's root.
show_command() {
  local line=\$ word
  for word in "$@"; do line+=" $(printf '%q' "$word")"; done
  printf '%s\n' "$line"
}
