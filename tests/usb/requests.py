#!/usr/bin/env python3
"""The control requests the emulated FT232s got during each trial of a rig run.

    tests/usb/requests.py OUTDIR [TRIAL...]
    tests/usb/requests.py --check OUTDIR

Reads OUTDIR/trace.log (QEMU's usb_serial_* events, timestamped) and
OUTDIR/marks.log (the host's marks at each trial's start and end, and at an
unplug), and prints, for each trial (or those named), the FTDI requests in
the order they came, decoded, with repeats of a line counted.

With --check, checks the set-up that each trial listed in
OUTDIR/trace-checks.txt (lines "TRIAL EVENT [cleared] [low-latency]") gave the chip:
1,000,000 baud, 8 data bits, no parity, 1 stop bit, DTR and RTS asserted
after the rate, a latency timer of 2 ms, and the event character set
once, to EVENT (hex), or never where EVENT is "-", and with "cleared"
off again at the end; "low-latency": 1 ms, ftdi_sio's low-latency mode,
which the serial-port library takes for a user who may not write the
port's latency_timer in sysfs. Appends a PASS or FAIL line per check
to OUTDIR/checks.txt and prints it.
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


def read(out):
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
    result = {}
    for start, end, name in trials:
        inside = [(t, text) for t, text in events if start <= t <= end]
        inside += [(t, "-- " + rest) for t, rest in marks if start < t < end]
        inside.sort()
        result[name] = (end - start, [text for _, text in inside])
    return result


def show(out, wanted):
    for name, (seconds, texts) in read(out).items():
        if wanted and name not in wanted:
            continue
        print(f"== {name} ({seconds:.2f} s)")
        last, count = None, 0
        for text in texts + [None]:
            if text == last:
                count += 1
                continue
            if last is not None:
                print(f"   {last}" + (f"  (x{count})" if count > 1 else ""))
            last, count = text, 1



def check(out):
    group = open(f"{out}/group").read().strip()
    trials = read(out)
    lines = []

    def verdict(what, ok, saw):
        lines.append(f"{'PASS' if ok else 'FAIL'} {group}: 2 {what}: {saw}")

    for line in open(f"{out}/trace-checks.txt"):
        name, event, *options = line.split()
        cleared = "cleared" in options
        milliseconds = 1 if "low-latency" in options else 2
        texts = trials.get(name, (0, []))[1]
        rates = [t for t in texts if t.startswith("set_baud: ")]
        verdict(f"{name}: 1,000,000 baud", "set_baud: baud rate 1000000" in rates, ", ".join(rates) or "no rate set")
        formats = sorted(set(t for t in texts if t.startswith("set_data: ")))
        verdict(f"{name}: 8 data bits, no parity, 1 stop bit",
                "set_data: parity N, data bits 8, stop bits 1" in formats, ", ".join(formats) or "no data format set")
        after = texts[texts.index("set_baud: baud rate 1000000"):] if "set_baud: baud rate 1000000" in texts else []
        lines_set = [t for t in after if t.startswith("modem lines")]
        verdict(f"{name}: DTR and RTS asserted after the rate",
                any("DTR=1" in t for t in lines_set) and any("RTS=1" in t for t in lines_set),
                ", ".join(lines_set) or "no modem lines set after the rate")
        latency = [t for t in texts if t.startswith("latency timer")]
        verdict(f"{name}: latency timer {milliseconds} ms", f"latency timer {milliseconds} ms" in latency,
                ", ".join(latency) or "no latency timer set")
        chars = [t for t in texts if t.startswith("event character")]
        on = [t for t in chars if t.endswith(" on")]
        if event == "-":
            verdict(f"{name}: no event character", not on, ", ".join(chars) or "none set")
        else:
            verdict(f"{name}: the event character set once, to 0x{event.lower()}",
                    on == [f"event character 0x{event.lower()} on"], ", ".join(chars) or "none set")
        if cleared:
            verdict(f"{name}: the event character cleared at close",
                    bool(chars) and chars[-1].endswith(" off"), ", ".join(chars) or "none set")
    with open(f"{out}/checks.txt", "a") as checks:
        for line in lines:
            print(line)
            checks.write(line + "\n")


if sys.argv[1] == "--check":
    check(sys.argv[2])
else:
    show(sys.argv[1], set(sys.argv[2:]))
