#!/usr/bin/env bash
# The Windows serial-port library under Wine, through a COM port that the
# Wine prefix maps to a pseudo-terminal ($WINEPREFIX/dosdevices/comN ->
# /dev/pts/N) whose master side pty-node holds: the built tolvane.exe with
# TOLVANE_D2XX=serial against the virtual node.
#
#   wine-com.sh CASE FOLDER PTY_NODE WORK RUNNER PREFIX
#
# FOLDER holds tolvane.exe and tolvane-serial.dll; RUNNER PREFIX is the
# build's Wine runner (cmake/toolchains/wine-run.sh) and its prefix. Each
# case uses a COM port number of its own, so that cases run side by side.
# The cases:
#   chip-report   -d: the report, the line the node saw (1,000,000 baud
#                 8N1, no flow control), and the pseudo-terminal's
#                 settings as they were before the run
#   write         -w of 20 KiB: Success, and the node's flash is the image
#   lost-reply    the version reply lost once: the repeat frame follows
#                 after the 1000 ms read time-out, and the report goes on
#   missing-port  a COM port that Wine does not have: Port Open Failed, and
#                 the library's reason (no such port)
#   not-a-port    a device that is no COM port (NUL): Port Open Failed, and
#                 the library's reason (no communications state)
#   held-port     a COM port that another Windows program (line-probe) has
#                 open: Wine opens it a second time (Windows would refuse
#                 it as access denied), so the report goes through
#   settings      the library's own calls through line-probe (LINE_PROBE
#                 in the environment): the COM port number, and each case
#                 of line-cases.h (its calls' answers, and its line read
#                 back through the pseudo-terminal while the port is open)
#                 with the line as found after the close; a read that
#                 times out
#   scan          a port in the SERIALCOMM registry key, where Wine lists
#                 its ports: -s shows it by COM port and name without
#                 touching its pseudo-terminal, and -p finds it by number
set -euo pipefail

[ $# -eq 6 ] || { echo "usage: $0 CASE FOLDER PTY_NODE WORK RUNNER PREFIX" >&2; exit 2; }
case_name=$1 folder=$2 pty_node=$3 work=$4 runner=$5 prefix=$6

rm -rf "$work"
mkdir -p "$work"
"$runner" "$prefix"  # makes the prefix, once
export WINEPREFIX="$prefix"
export TOLVANE_D2XX=serial
link=

node=
finish() {
    [ -n "$node" ] && kill "$node" 2>/dev/null && wait "$node" 2>/dev/null
    [ -n "$link" ] && rm -f "$link"
    return 0
}
trap finish EXIT

failed=0
fail() {
    echo "FAILED: $*" >&2
    failed=1
}

# expect WHAT WANTED GOT
expect() {
    [ "$2" = "$3" ] || fail "$1: wanted [$2], got [$3]"
}

# start_node COM SCENARIO-LINES: pty-node on the scenario, COM mapped to
# its pseudo-terminal; sets slave.
start_node() {
    local com=$1
    printf '%s\nlog file="%s"\nflash file="%s"\n' "$2" "$work/node.log" "$work/flash.bin" >"$work/scenario"
    "$pty_node" "$work/scenario" >"$work/node.out" &
    node=$!
    for _ in $(seq 100); do
        [ -s "$work/node.out" ] && break
        sleep 0.05
    done
    slave=$(head -n 1 "$work/node.out")
    [ -c "$slave" ] || { echo "pty-node gave no pseudo-terminal" >&2; exit 1; }
    link="$prefix/dosdevices/com$com"
    ln -sfn "$slave" "$link"
}

# tolvane ARGUMENTS...: runs the program; sets output (its line ends
# made \n) and status.
tolvane() {
    status=0
    "$runner" "$prefix" "$folder/tolvane.exe" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    output=$(tr -d '\r' <"$work/stdout")
}

banner=$'Tolvane, Version 1.0\nCopyright (c) 2026 The Tolvane developers\n'
jn5168='Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8'
version_request='05 00 00 00 C0 C5'
version_repeat='04 40 00 00 44'
raw_line='speed=1000000 in=1000000 bits=8 parity=none stop=1 rtscts=off clocal=on cread=on echo=off canonical=off signals=off xonxoff=off crlf=off strip=off output=raw'

# What a Windows COM port's settings carry of the pseudo-terminal's: the
# rate, the stop bits, hardware flow control (a pseudo-terminal keeps 8
# data bits and no parity bit whatever is set, and so no parity's sense).
line_of() {
    local all words=() word
    all=$(stty -F "$slave" -a)
    for word in cstopb parodd cmspar crtscts; do
        words+=("$(echo "$all" | tr ' ;' '\n\n' | grep -E "^-?$word\$")")
    done
    echo "$(echo "$all" | head -n 1 | awk '{ print $2 }')" "${words[*]}"
}

# The events of one kind in the node's log, one a line, times cut off.
events() { awk -v kind="$1" '$2 == kind { $1 = ""; $2 = ""; sub(/^  /, ""); print }' "$work/node.log"; }

case $case_name in
chip-report)
    start_node 21 'node chip=0x07030008 loader=0x01'
    # The port as another program left it: 115200 baud, 2 stop bits.
    stty -F "$slave" 115200 cstopb -crtscts
    before=$(line_of)
    tolvane -p COM21 -d
    expect "output" "$banner"$'\n'"$jn5168" "$output"
    expect "exit status" 0 "$status"
    expect "frames to the node" "$version_request" "$(events 'frame>')"
    expect "line" "$raw_line" "$(events line)"
    # The line as found. The terminal's other modes (canonical input, echo,
    # output processing, CLOCAL) are Wine's, which sets the terminal raw
    # and keeps them out of a COM port's settings.
    expect "settings before the run" "115200 cstopb -parodd -cmspar -crtscts" "$before"
    expect "settings after the run" "$before" "$(line_of)"
    ;;
write)
    start_node 22 'node chip=0x07030008 loader=0x01'
    head -c 20480 /dev/urandom >"$work/image"
    { printf '\000\000\000\010'; cat "$work/image"; } >"$work/app.bin"
    tolvane -p COM22 -w 'Z:'"$(echo "$work/app.bin" | tr / '\\')"
    expect "last line" "Success" "$(echo "$output" | tail -n 1)"
    expect "exit status" 0 "$status"
    cmp "$work/image" "$work/flash.bin" || fail "the flash is not the image"
    ;;
lost-reply)
    start_node 23 $'node chip=0x07030008 loader=0x01\nfault request=C0 drop'
    tolvane -p COM23 -d
    expect "output" "$banner"$'\n'"$jn5168" "$output"
    expect "frames to the node" "$version_request"$'\n'"$version_repeat" "$(events 'frame>')"
    expect "first reply" "dropped" "$(events 'frame<' | head -n 1)"
    gap=$(awk '$2 == "frame>" { t[++n] = $1 } END { print (n == 2 && t[2] - t[1] >= 1000) ? "at least 1000 ms" : "less" }' "$work/node.log")
    expect "time before the repeat frame" "at least 1000 ms" "$gap"
    ;;
missing-port)
    rm -f "$prefix/dosdevices/com24"
    tolvane -p COM24 -d
    expect "output" "$banner"$'\nPort Open Failed: "COM24"' "$output"
    expect "exit status" 1 "$status"
    expect "reason" 'tolvane: port "COM24" did not open: FT_DEVICE_NOT_OPENED: COM24: no such port' \
        "$(tr -d '\r' <"$work/stderr")"
    ;;
not-a-port)
    tolvane -p '\\.\NUL' -d
    expect "output" "$banner"$'\nPort Open Failed: "\\\\.\\NUL"' "$output"
    expect "exit status" 1 "$status"
    expect "reason" 'tolvane: port "\\.\NUL" did not open: FT_DEVICE_NOT_OPENED: \\.\NUL is not a COM port (a device without a communications state)' \
        "$(tr -d '\r' <"$work/stderr")"
    ;;
held-port)
    start_node 27 'node chip=0x07030008 loader=0x01'
    library='Z:'"$(echo "$folder/tolvane-serial.dll" | tr / '\\')"
    # line-probe keeps the port open until a line comes on its input.
    coproc HOLDER { "$runner" "$prefix" "$LINE_PROBE" "$library" COM27 115200 2>"$work/holder.err"; }
    held=
    while IFS= read -r line <&"${HOLDER[0]}"; do
        line=${line%$'\r'}
        [ "$line" = ready ] && { held=yes; break; }
    done
    expect "the other program holds the port" yes "$held"
    tolvane -p COM27 -d
    echo >&"${HOLDER[1]}"
    wait "$HOLDER_PID" || true
    expect "output while the port is held" "$banner"$'\n'"$jn5168" "$output"
    expect "exit status" 0 "$status"
    ;;
scan)
    start_node 25 'node chip=0x07030008 loader=0x01'
    before=$(stty -F "$slave" -g)
    # The key is volatile, Wine's serial driver's; one Wine session adds
    # the value and runs the program, before the Wine server ends.
    program='Z:'"$(echo "$folder/tolvane.exe" | tr / '\\')"
    listed='reg add HKLM\HARDWARE\DEVICEMAP\SERIALCOMM /v \Device\TolvaneSerial25 /t REG_SZ /d COM25 /f >NUL'
    status=0
    "$runner" "$prefix" cmd /c "$listed & $program -s" >"$work/stdout" 2>"$work/stderr" || status=$?
    output=$(tr -d '\r' <"$work/stdout")
    expect "exit status of the scan" 0 "$status"
    expect "the port's line" "Port: COM25, Serial: COM25, Description: \Device\TolvaneSerial25" \
        "$(echo "$output" | grep 'Port: COM25' | sed 's/^Device-[0-9]*: //')"
    expect "the pseudo-terminal after the scan" "$before" "$(stty -F "$slave" -g)"
    "$runner" "$prefix" cmd /c "$listed & $program -p COM25 -d" >"$work/stdout" 2>"$work/stderr" || status=$?
    expect "report through the COM search" "$jn5168" "$(tr -d '\r' <"$work/stdout" | tail -n 1)"
    expect "frames to the node" "$version_request" "$(events 'frame>')"
    "$runner" "$prefix" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\TolvaneSerial25' /f \
        >/dev/null 2>&1 || true
    ;;
settings)
    start_node 26 'node chip=0x07030008 loader=0x01'
    stty -F "$slave" 38400 -cstopb -crtscts
    before=$(line_of)
    library='Z:'"$(echo "$folder/tolvane-serial.dll" | tr / '\\')"
    # probe SETTING: runs line-probe until it is ready; sets said and open
    # (the line meanwhile), then lets it close.
    probe() {
        coproc PROBE { "$runner" "$prefix" "$LINE_PROBE" "$library" COM26 "$1" 2>>"$work/stderr"; }
        said=
        local line
        while IFS= read -r line <&"${PROBE[0]}"; do
            line=${line%$'\r'}
            [ "$line" = ready ] && break
            said+="$line;"
        done
        open=$(line_of)
        echo >&"${PROBE[1]}"
        IFS= read -r line <&"${PROBE[0]}" || true
        said+="${line%$'\r'}"
        wait "$PROBE_PID" || true
    }
    # The cases of line-cases.h, through line-probe: each call's answer,
    # and the line while the port is open, as the case names it.
    for name in $("$runner" "$prefix" "$LINE_PROBE" --cases | tr -d '\r'); do
        probe "case:$name"
        calls="com 26 (0);case:$name: 0;closed: 0"
        wanted=$(echo "$said" | tr ';' '\n' | sed -n 's/^line //p')
        case $name in
        divisor-26)
            # Wine sets a rate without B constant through a custom divisor,
            # which a pseudo-terminal has not: it reads back as 38400, and
            # the library refuses the rate, the line as it was.
            calls="com 26 (0);call 1 answered 7, not 0;case:$name: 0;closed: 0"
            wanted="9600 -cstopb -parodd -cmspar -crtscts"
            ;;
        all)
            # Wine refuses RTS/CTS on a pseudo-terminal once the parity is
            # odd (invalid parameter): the line as it was.
            calls="com 26 (0);call 3 answered 4, not 0;case:$name: 0;closed: 0"
            wanted="115200 cstopb parodd -cmspar -crtscts"
            ;;
        esac
        expect "$name: calls" "$calls" "$(echo "$said" | sed 's/line [^;]*;//')"
        expect "$name: the line while open" "$wanted" "$open"
        expect "$name: the line after the close" "$before" "$(line_of)"
    done
    probe timeout
    expect "a read that times out" "com 26 (0);read 0 bytes in at least 290 ms;timeout: 0;closed: 0" "$said"
    ;;
*)
    echo "no such case: $case_name" >&2
    exit 2
    ;;
esac

if [ $failed -ne 0 ]; then
    echo "--- stderr of the last run:" >&2
    cat "$work/stderr" >&2
    [ -f "$work/node.log" ] && { echo "--- node log:" >&2; cat "$work/node.log" >&2; }
    exit 1
fi
echo "$case_name: passed"
