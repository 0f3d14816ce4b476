#!/usr/bin/env python3
"""Checks a macOS build made on Linux, which nothing here can run:

  scripts/check-macos.py BUILD ARCHITECTURE      (x86_64 or arm64)

- every program and library in BUILD is Mach-O of that architecture;
- each links only libSystem and the project's own @rpath libraries (the
  serial-port library also libserialport, @rpath/libserialport.0.dylib;
  a program also the IOKit and CoreFoundation frameworks, by which it lists
  the USB devices), a D2XX library no framework;
- the D2XX libraries (the virtual adapter's libftd2xx.dylib in each of its
  folders, libtolvane-serial.dylib) export the D2XX entry points and nothing
  of the project's own (but the serial-port library's
  TolvaneSerial_OpenFailure, which it must export): besides them only the
  C++ runtime's operator new and delete, which zig's static libc++ leaves
  visible, and the linker's header symbols;
- arm64 code carries a valid ad-hoc signature (macOS runs no unsigned arm64
  code): each page's SHA-256 matches its code directory. A signature on
  x86_64 code, where there is one, is checked the same way.
Also a packaged tree (an unpacked .tar.gz) may be given as BUILD.
Prints one line a binary; exits 1 on the first list of faults.
"""
import hashlib
import os
import re
import struct
import subprocess
import sys

CPU = {"x86_64": 0x01000007, "arm64": 0x0100000C}
MH_MAGIC_64 = 0xFEEDFACF
LC_ID_DYLIB = 0xD
LC_CODE_SIGNATURE = 0x1D
LOADS = {0xC: "load", 0x80000018: "weak", 0x8000001F: "reexport", 0x20: "lazy", 0x80000023: "upward"}

# What the program binds (src/d2xx/d2xx.cc): every D2XX library exports all
# of them, the virtual adapter's variants all but the one in their name.
D2XX = {
    "FT_ListDevices", "FT_Open", "FT_OpenEx", "FT_Close", "FT_SetTimeouts", "FT_Read", "FT_Write",
    "FT_SetDivisor", "FT_SetBaudRate", "FT_SetDataCharacteristics", "FT_SetFlowControl", "FT_SetRts",
    "FT_ClrRts", "FT_SetDtr", "FT_ClrDtr", "FT_SetBitMode", "FT_GetBitMode", "FT_GetComPortNumber",
    "FT_Purge", "FT_SetLatencyTimer", "FT_SetChars",
}
RUNTIME = re.compile(r"^__Z(n[wa]|d[la])")  # operator new, new[], delete, delete[]
LINKER = {"__mh_dylib_header", "___dso_handle"}
SYSTEM = "/usr/lib/libSystem.B.dylib"
FRAMEWORKS = {"/System/Library/Frameworks/%s.framework/Versions/A/%s" % (f, f) for f in ("IOKit", "CoreFoundation")}
OUTSIDE = {"libtolvane-serial.dylib": {"@rpath/libserialport.0.dylib"}}
# Exports of a library's own beside the D2XX entry points: the serial-port
# library's reason for its last failed open, which the program looks up.
OWN_EXPORTS = {"libtolvane-serial.dylib": {"_TolvaneSerial_OpenFailure"}}


def macho(path):
    with open(path, "rb") as f:
        head = f.read(4)
    return len(head) == 4 and struct.unpack("<I", head)[0] == MH_MAGIC_64


def parse(data):
    """cputype, the install name, the dylibs it loads, the signature's (offset, size)."""
    _, cputype, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    offset, ident, loads, signature = 32, None, [], None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        if cmd in LOADS or cmd == LC_ID_DYLIB:
            (name_offset,) = struct.unpack_from("<I", data, offset + 8)
            name = data[offset + name_offset:offset + size].split(b"\0", 1)[0].decode()
            if cmd == LC_ID_DYLIB:
                ident = name
            else:
                loads.append(name)
        elif cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, offset + 8)
        offset += size
    return cputype, ident, loads, signature


def signature_faults(data, signature):
    """Checks the code directory of an ad-hoc signature against the file."""
    dataoff, datasize = signature
    blob = data[dataoff:dataoff + datasize]
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != 0xFADE0CC0:
        return ["the signature is not an embedded signature blob"]
    for i in range(count):
        _, blob_offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if struct.unpack_from(">I", blob, blob_offset)[0] != 0xFADE0C02:
            continue
        cd = blob[blob_offset:]
        (_, _, _, flags, hash_offset, _, _, slots, limit, hash_size, hash_type, _, page_log) = \
            struct.unpack_from(">IIIIIIIIIBBBB", cd, 0)
        faults = []
        if not flags & 0x2:
            faults.append("the signature is not ad-hoc")
        if hash_type != 2 or hash_size != 32:
            return faults + ["the code directory does not hash with SHA-256"]
        if limit != dataoff:
            faults.append("the signature covers %d bytes, the code ends at %d" % (limit, dataoff))
        page = 1 << page_log
        if slots != (limit + page - 1) // page:
            faults.append("%d page hashes for %d bytes" % (slots, limit))
        for n in range(slots):
            digest = hashlib.sha256(data[n * page:min((n + 1) * page, limit)]).digest()
            if digest != cd[hash_offset + 32 * n:hash_offset + 32 * (n + 1)]:
                faults.append("page %d does not match its hash" % n)
                break
        return faults
    return ["the signature has no code directory"]


def exports(path):
    nm = os.environ.get("NM", "llvm-nm-14")
    out = subprocess.run([nm, "--extern-only", "--defined-only", "--just-symbol-name", path],
                         check=True, capture_output=True, text=True).stdout
    return set(out.split())


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CPU:
        sys.exit("usage: check-macos.py BUILD x86_64|arm64")
    root, architecture = sys.argv[1], sys.argv[2]
    binaries = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [s for s in subfolders if s not in ("zig-cache", "CMakeFiles", "macos-root", "_CPack_Packages")]
        binaries += [os.path.join(folder, f) for f in sorted(files) if macho(os.path.join(folder, f))]
    if not binaries:
        sys.exit("check-macos: no Mach-O files in %s" % root)

    parsed = {}
    for path in binaries:
        with open(path, "rb") as f:
            data = f.read()
        parsed[path] = (data,) + parse(data)
    own = {"@rpath/" + os.path.basename(p) for p, (_, _, ident, _, _) in parsed.items() if ident}

    failed = False
    for path, (data, cputype, ident, loads, signature) in sorted(parsed.items()):
        name = os.path.basename(path)
        label = os.path.relpath(path, root)
        faults = []
        if cputype != CPU[architecture]:
            faults.append("CPU type 0x%x, not %s" % (cputype, architecture))
        if ident is not None and ident != "@rpath/" + name:
            faults.append("install name %s, not @rpath/%s" % (ident, name))
        for load in loads:
            allowed = OUTSIDE.get(name, set()) | (FRAMEWORKS if ident is None else set())
            if load != SYSTEM and load not in own and load not in allowed:
                faults.append("links %s" % load)
        note = ""
        if name in ("libftd2xx.dylib", "libtolvane-serial.dylib"):
            symbols = exports(path)
            folder = os.path.basename(os.path.dirname(path))
            missing_on_purpose = {folder[len("virtual-adapter-without-"):]} if folder.startswith("virtual-adapter-without-") else set()
            entries = {s[1:] for s in symbols if s.startswith("_FT_")}
            if entries != D2XX - missing_on_purpose:
                faults.append("D2XX entry points: missing %s, extra %s" %
                              (sorted(D2XX - missing_on_purpose - entries), sorted(entries - D2XX)))
            own_exports = OWN_EXPORTS.get(name, set())
            missing_own = own_exports - set(symbols)
            if missing_own:
                faults.append("does not export %s" % " ".join(sorted(missing_own)))
            others = sorted(s for s in symbols if not s.startswith("_FT_") and not RUNTIME.match(s) and s not in LINKER
                            and s not in own_exports)
            if others:
                faults.append("exports more than the D2XX entry points: %s" % " ".join(others[:10]))
            runtime = sum(1 for s in symbols if RUNTIME.match(s))
            note = ", exports %d D2XX entry points and %d of operator new/delete" % (len(entries), runtime)
        if signature is not None:
            faults += signature_faults(data, signature)
            note += ", ad-hoc signature valid" if not faults else ""
        elif architecture == "arm64":
            faults.append("no code signature: macOS does not run unsigned arm64 code")
        if faults:
            failed = True
            print("%s: %s" % (label, "; ".join(faults)), file=sys.stderr)
        else:
            print("%s: Mach-O %s, links %s%s" % (label, architecture, ", ".join(loads), note))
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
