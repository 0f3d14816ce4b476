#!/usr/bin/env python3
"""The control requests the emulated FT232 got during each trial of a rig run.

    tests/usb/requests.py OUTDIR [TRIAL...]

Reads OUTDIR/trace.log (QEMU's usb_serial_* events, timestamped) and
OUTDIR/marks.log (the host's marks at each trial's start and end, and at an
unplug), and prints, for each trial (or those named), the FTDI requests in
the order they came, decoded, with repeats of a line counted.
"""
import re
import sys

VENDOR = {
    0x00: "reset",
    0x01: "modem lines",
    0x02: "flow control",
    0x03: "baud divisor",
    0x04: "data format",
    0x06: "event character",
    0x07: "error character",
    0x09: "latency timer",
    0x0B: "bit mode",
}
VENDOR_IN = {0x05: "read modem status", 0x0A: "read latency timer", 0x0C: "read pins", 0x90: "read EEPROM"}


def decode(request, value):
    kind, code = request >> 8, request & 0xFF
    if kind == 0x40 and code in VENDOR:
        name = VENDOR[code]
        if code == 0x00:
            return f"{name} {({0: 'device', 1: 'purge receive', 2: 'purge transmit'}).get(value, hex(value))}"
        if code == 0x01:
            parts = []
            if value & 0x100:
                parts.append(f"DTR={value & 1}")
            if value & 0x200:
                parts.append(f"RTS={(value >> 1) & 1}")
            return f"{name} {' '.join(parts) or hex(value)}"
        if code == 0x02:
            return f"{name} chars 0x{value:04x}" if value else f"{name} (mode in the index)"
        if code == 0x03:
            return f"{name} 0x{value:04x}"
        if code == 0x04:
            return f"{name} 0x{value:04x}" + (" (8 bits, no parity, 1 stop)" if value == 8 else "")
        if code in (0x06, 0x07):
            return f"{name} 0x{value & 0xFF:02x} {'on' if value & 0x100 else 'off'}"
        if code == 0x09:
            return f"{name} {value} ms"
        return f"{name} 0x{value:04x}"
    if kind == 0xC0 and code in VENDOR_IN:
        return VENDOR_IN[code]
    if request == 0x8006:
        return f"get descriptor 0x{value:04x}"
    return f"request 0x{request:04x} value 0x{value:04x}"


def main():
    out = sys.argv[1]
    wanted = set(sys.argv[2:])
    events = []
    line_re = re.compile(r"^\d+@(\d+\.\d+):(usb_serial_\w+) dev \S+ (.*)$")
    with open(f"{out}/trace.log", errors="replace") as trace:
        for line in trace:
            m = line_re.match(line.strip())
            if not m:
                continue
            t, event, text = float(m.group(1)), m.group(2), m.group(3)
            if event == "usb_serial_handle_control":
                c = re.match(r"got control 0x([0-9a-f]+), value 0x([0-9a-f]+)", text)
                text = decode(int(c.group(1), 16), int(c.group(2), 16)) if c else text
            elif event == "usb_serial_unsupported_control":
                continue
            else:
                text = event[len("usb_serial_"):] + ": " + text
            events.append((t, text))
    trials = []
    marks = []
    with open(f"{out}/marks.log") as log:
        for line in log:
            t, _, rest = line.strip().split(" ", 2)
            marks.append((float(t), rest))
    opened = {}
    for t, rest in marks:
        if rest.startswith("start "):
            opened[rest[6:]] = t
        elif rest.startswith("end "):
            name = rest[4:]
            trials.append((opened.pop(name, t), t, name))
    for start, end, name in trials:
        if wanted and name not in wanted:
            continue
        print(f"== {name} ({end - start:.2f} s)")
        inside = [(t, text) for t, text in events if start <= t <= end]
        inside += [(t, "-- " + rest) for t, rest in marks if start < t < end]
        inside.sort()
        last, count = None, 0
        for _, text in inside + [(0, None)]:
            if text == last:
                count += 1
                continue
            if last is not None:
                print(f"   {last}" + (f"  (x{count})" if count > 1 else ""))
            last, count = text, 1


main()
