#!/usr/bin/env bash
# The bash completion of tolvane (doc/tolvane.bash-completion) against the
# built program and the virtual adapter: after -p it offers the serial
# numbers that tolvane -s lists with the caller's TOLVANE_D2XX, and nothing
# of a scan whose library does not load.
#
#   tolvane.sh COMPLETION PROGRAM VIRTUAL_ADAPTER
set -u
[ $# -eq 3 ] || { echo "usage: $0 COMPLETION PROGRAM VIRTUAL_ADAPTER" >&2; exit 2; }
completion=$1 program=$2 adapter=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/scenario.txt" <<'END'
adapter serial=VA000001 com=1
adapter serial=VA000002 description="Two, with a comma" com=2
adapter serial=VA000003 com=3 open=3
END
failed=0

# offers WORD...: what the completion offers for the command line WORD...,
# whose last word is the one being completed, one per line, the machine's
# own serial devices left out; anything it prints goes to $work/said.
offers() {
    bash -c 'source "$0"; COMP_WORDS=("${@}"); COMP_CWORD=$(($# - 1)); _tolvane; printf "%s\n" "${COMPREPLY[@]}"' \
        "$completion" "$@" 2>"$work/said" | grep -v '^/dev/' | grep -v '^$'
}

# expect NAME EXPECTED ACTUAL
expect() {
    if [ "$2" != "$3" ]; then
        printf 'FAIL: %s\n  expected: %s\n  offered:  %s\n' "$1" "$(echo $2)" "$(echo $3)" >&2
        failed=1
    fi
}

export TOLVANE_VIRTUAL_SCENARIO="$work/scenario.txt"
export TOLVANE_D2XX=$adapter
expect "every serial number the scan lists" "$(printf 'VA000001\nVA000002')" "$(offers "$program" -p '')"
expect "the one that begins so" "VA000002" "$(offers "$program" -a 4660 -p VA000002)"
expect "none that begins so" "" "$(offers "$program" -p VA0000022)"
expect "after other options" "$(printf 'VA000001\nVA000002')" "$(offers "$program" -w app.bin -p VA)"
expect "nothing printed" "" "$(cat "$work/said")"

export TOLVANE_D2XX=$work/no-such-library.so
expect "a library that does not load: no serial numbers" "" "$(offers "$program" -p '')"
expect "and nothing printed" "" "$(cat "$work/said")"

expect "the long options" "$(printf -- '--help\n--version')" "$(offers "$program" --)"
exit $failed
