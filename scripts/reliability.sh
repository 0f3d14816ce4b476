#!/usr/bin/env bash
# Reliability checks beyond the ordinary test run:
#   asan    the whole test suite built with AddressSanitizer and
#           UndefinedBehaviorSanitizer (preset asan), corpus replays included
#   fuzz    the fuzz targets (preset fuzz): their corpora replayed, then a
#           bounded libFuzzer run of each, FUZZ_SECONDS (default 60) apiece
#   static  cppcheck and clang-tidy over the product code (src/), the
#           serial-port library (serial/) and tolvane-batch (batch/)
#   all     the three, in that order (the default)
# Needs, besides the build's own packages: clang-14, libclang-rt-14-dev,
# cppcheck and clang-tidy, which scripts/setup.sh --reliability installs
# first where it may (as root). See fuzz/README.md. Tests run several at a
# time, as in scripts/test.sh (scripts/prologue.sh says how many).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prologue.sh

parts=("${@:-all}")
[ "${parts[0]}" = all ] && parts=(asan fuzz static)

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "reliability: $tool is missing (see fuzz/README.md)" >&2; exit 1; }
  done
}

asan() {
  echo "== asan: the test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake --preset asan
  cmake --build --preset asan
  ctest --preset asan -j "$jobs"
}

# One bounded run of a target on a working copy of its corpus; the grown
# corpus stays in the build folder, a crash input beside it.
fuzz_one() {
  local name=$1 target=fuzz_${1//-/_}
  shift
  local work=build/fuzz/corpus-work/$name artifacts=build/fuzz/artifacts
  mkdir -p "$work" "$artifacts"
  cp -n fuzz/corpus/"$name"/* "$work"/
  echo "-- $target: ${FUZZ_SECONDS:-60} s"
  local log=build/fuzz/$name.log status=0
  build/fuzz/fuzz/"$target" -max_total_time="${FUZZ_SECONDS:-60}" -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$@" "$work" >"$log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    echo "reliability: $target failed; the input is in $artifacts/. Reproduce: build/fuzz/fuzz/$target <input>" >&2
    return 1
  fi
}

fuzz() {
  need clang++-14
  echo "== fuzz: libFuzzer targets"
  cmake --preset fuzz
  cmake --build --preset fuzz
  ctest --preset fuzz -j "$jobs"
  export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:print_stacktrace=1
  fuzz_one node -max_len=2048
  fuzz_one command-line -max_len=1024 -dict=fuzz/command-line.dict
  fuzz_one image -max_len=512
  if [ -x build/fuzz/fuzz/fuzz_serial_resolve ]; then
    fuzz_one serial-resolve -max_len=1024
  fi
}

static() {
  local tidy=clang-tidy-14
  command -v "$tidy" >/dev/null || tidy=clang-tidy
  need cppcheck "$tidy"
  echo "== static: cppcheck and clang-tidy on src/, serial/ and batch/"
  cmake --preset static >/dev/null
  local commands=build/static/compile_commands.json
  # useStlAlgorithm is a style preference: a plain loop over the five-row
  # chip table reads more plainly than std::find_if.
  cppcheck --project="$commands" --file-filter='src/*' --file-filter='serial/*' --file-filter='batch/*' \
    --std=c++17 --quiet --error-exitcode=1 \
    --enable=warning,style,performance,portability --inline-suppr \
    --suppress=missingIncludeSystem --suppress=useStlAlgorithm -j "$(nproc)"
  echo "cppcheck: clean"
  python3 -c 'import json, os, sys; root = os.getcwd()
print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))
                if e["file"].startswith((root + "/src/", root + "/serial/", root + "/batch/"))))' \
    "$commands" | xargs -P "$(nproc)" -n 1 bash -c \
      'out=$("$0" -p build/static --quiet "$1" 2>&1) && status=0 || status=$?
       [ -z "$out" ] || grep -v "warnings generated" <<<"$out" || true
       exit "$status"' "$tidy"
  echo "clang-tidy: clean"
}

for part in "${parts[@]}"; do
  case "$part" in
    asan | fuzz | static) ;;
    *) echo "usage: $0 [asan|fuzz|static|all]..." >&2; exit 2 ;;
  esac
done
if [ ${#parts[@]} -eq 1 ]; then
  install_packages --reliability
  SECONDS=0
  "${parts[0]}"
  echo "${parts[0]}: done in ${SECONDS} s"
  exit
fi
# Several parts: each runs on its own (a failure stops only its part), and
# the run fails at the end if any did.
failed=()
for part in "${parts[@]}"; do
  bash "$script" "$part" || failed+=("$part")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "reliability: failed: ${failed[*]}" >&2
  exit 1
fi
echo "reliability: all passed"
