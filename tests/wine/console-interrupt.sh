#!/bin/sh
# The Windows program under Wine, driven from outside it:
#
# 1. Ctrl-C in the middle of a write, sent as a terminal sends it: SIGINT to
#    the program's Unix process, which Wine hands to the program's console
#    handlers as CTRL_C_EVENT. (A Windows test program under Wine has no
#    console, so it cannot send a console event itself.) The write must end
#    with its own line, the node must have refused the closing finish, and
#    the exit code must be 0xC000013A (0x3A, 58, through the Unix status).
#    A second Ctrl-C, while the closing finish waits for its reply, ends
#    the program at once: no end line.
# 2. An ftd2xx.dll in the current folder is not loaded: the program copy
#    without a library beside it, run from a folder that holds the virtual
#    adapter's DLL, reports the library missing.
#
#   console-interrupt.sh EMULATOR PREFIX PROGRAM_FOLDER NO_LIBRARY_FOLDER
#
# PROGRAM_FOLDER holds tolvane.exe beside the virtual adapter's ftd2xx.dll;
# NO_LIBRARY_FOLDER holds a tolvane.exe alone.
set -eu
[ $# -eq 4 ] || { echo "usage: $0 EMULATOR PREFIX PROGRAM_FOLDER NO_LIBRARY_FOLDER" >&2; exit 2; }
emulator=$1 prefix=$2 programs=$3 alone=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-wine-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A JN5168 image of 20,000 bytes; every block from the 12th on answers
# late, 100 ms each, so the write takes seconds.
{ printf '\000\000\000\010'; head -c 20000 /dev/zero | tr '\000' '\125'; } > "$work/app.bin"
{
    echo 'adapter serial=VA000001 com=3'
    echo 'node chip=0x07030008 loader=0x01 address=4660'
    echo "flash file=\"Z:$work/flash.bin\""
    k=12
    while [ $k -le 220 ]; do echo "fault request=C3 occurrence=$k late"; k=$((k + 1)); done
} > "$work/scenario.txt"

# Runs the write in the background ($1: how many Ctrl-C to send, 300 ms
# apart), sends them once the first progress line is out, and leaves the
# exit status in $status.
interrupt() {
    TOLVANE_VIRTUAL_SCENARIO="Z:$work/scenario.txt" TOLVANE_VIRTUAL_LOG="Z:$work/log.txt" TOLVANE_D2XX= \
        "$emulator" "$prefix" "$programs/tolvane.exe" -a 4660 -w "Z:$work/app.bin" > "$work/out.txt" 2> "$work/err.txt" &
    wine=$!
    # The program's own Unix process: its command line starts with the
    # program's path (64-bit Wine shows the DOS path, 32-bit Wine the Unix
    # one) and holds this run's own folder; Wine's start.exe, which runs
    # the 64-bit program, holds both too and is left alone.
    waited=0
    pid=
    while [ -z "$pid" ]; do
        if grep -q 'Progress:' "$work/out.txt" 2>/dev/null; then
            for entry in /proc/[0-9]*; do
                line=$(tr '\000' ' ' < "$entry/cmdline" 2>/dev/null) || continue
                case "$line" in
                start.exe*) ;;
                *'tolvane.exe '*"$work/app.bin"*) pid=${entry#/proc/} ;;
                esac
            done
        fi
        [ -n "$pid" ] && break
        waited=$((waited + 1))
        [ $waited -le 600 ] || { kill "$wine" 2>/dev/null; fail "no progress line, or no program process, in 60 s"; }
        sleep 0.1
    done
    kill -INT "$pid"
    if [ "$1" -gt 1 ]; then
        sleep 0.3
        kill -INT "$pid" 2>/dev/null || true
    fi
    status=0
    wait "$wine" || status=$?
    rm -f "$work/out-lf.txt"
}

interrupt 1
tr -d '\r' < "$work/out.txt" > "$work/out-lf.txt"
last=$(tail -n 1 "$work/out-lf.txt")
[ "$last" = 'Error: [0xFE] interrupted' ] || fail "last line: '$last'"
grep -q 'Success' "$work/out-lf.txt" && fail "the write succeeded"
[ $status -eq 58 ] || fail "exit status $status, not 58 (0xC000013A)"
grep -q ' node reject finish crc' "$work/log.txt" || fail "the node did not refuse a finish"
grep -q ' node commit' "$work/log.txt" && fail "the node committed an image"
[ ! -e "$work/flash.bin" ] || fail "the flash file was written"
blocks=$(grep -c ' node block ' "$work/log.txt")
echo "interrupted after $blocks blocks; exit status $status; the node refused the finish"

# The second Ctrl-C: the finish is never answered in time.
echo 'fault request=C4 late count=all' >> "$work/scenario.txt"
rm -f "$work/log.txt"
interrupt 2
tr -d '\r' < "$work/out.txt" > "$work/out-lf.txt"
grep -q 'Error:' "$work/out-lf.txt" && fail "a second Ctrl-C still let the write end: $(tail -n 1 "$work/out-lf.txt")"
[ $status -eq 58 ] || fail "exit status $status after a second Ctrl-C, not 58 (0xC000013A)"
[ "$(grep -c 'frame> 09 ' "$work/log.txt")" -eq 1 ] || fail "no finish, or more than one, before the second Ctrl-C"
echo "a second Ctrl-C ended the program at once, exit status $status"

# 2. The current folder is not searched.
mkdir "$work/here"
cp "$programs/ftd2xx.dll" "$work/here/"
status=0
(cd "$work/here" && TOLVANE_D2XX= "$emulator" "$prefix" "$alone/tolvane.exe" -s > "$work/out2.txt" 2> "$work/err2.txt") || status=$?
tr -d '\r' < "$work/out2.txt" | grep -q 'FTD2XX Library Not Found.' || fail "ftd2xx.dll was loaded from the current folder: $(cat "$work/out2.txt")"
[ $status -eq 1 ] || fail "exit status $status for a missing library"
echo "ftd2xx.dll in the current folder was not loaded"
