// The pure logic of the serial-port library: the order of the listed
// ports, which port a D2XX index or name picks, and the texts and rates
// the D2XX calls hand over. No system calls, so that it can be tested
// without hardware.
#ifndef TOLVANE_SERIAL_RESOLVE_H
#define TOLVANE_SERIAL_RESOLVE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "d2xx/values.h"

namespace serial {

/// One USB serial port as the system lists it.
struct Port {
    std::string path;     // the device, e.g. /dev/ttyUSB0
    std::string serial;   // the USB serial number; empty when it has none
    std::string product;  // the USB product text; empty when it has none
    // A path that names this port whatever else is plugged in
    // (/dev/serial/by-id/... where it exists and fits a D2XX text); empty
    // for `path` itself.
    std::string stablePath;
};

/// The size of a D2XX text buffer: at most 63 characters and a NUL.
const std::size_t textSize = 64;

/// Whether `a` sorts before `b` with runs of digits compared as numbers,
/// so that /dev/ttyUSB2 comes before /dev/ttyUSB10.
bool naturalLess(const std::string& a, const std::string& b);

/// Puts the ports in their stable order: by path, naturally.
void sortPorts(std::vector<Port>& ports);

/// Whether a name given to FT_OpenEx is a device path rather than a
/// serial number or product text: it begins with '/' (on Windows: a COM
/// port's name, COM7, or a path in the device namespace, \\.\COM7).
bool isDevicePath(const char* name);

/// The one rule for a Windows COM port's name, which the resolver, the
/// port list and the Windows Terminal all follow: "COM" in any case and a
/// number from 1 to 255 without leading zero, alone ("COM7") or in the
/// device namespace ("\\.\COM7"). Its number; -1 for any other name.
std::int32_t comPortNumberOf(const std::string& name);

/// Whether `name` is a COM port's name on its own, COM1 to COM255, as the
/// system lists its ports.
bool isComPortName(const std::string& name);

/// What a Windows program opens (CreateFileW) for the name `name` given
/// to FT_OpenEx: a COM port's name in the device namespace ("\\.\COM7";
/// COM10 and above open only so), a path in the device namespace as it is
/// ("\\.\NUL"); empty for any other name, which is no port on Windows.
std::string windowsDevicePath(const std::string& name);

/// The USB serial number in a Windows port's device instance IDs, nearest
/// first (the port's, then its parents'): the last part of the first USB
/// device's ID, USB\VID_0403&PID_6015\DN01ABCD. Empty when no USB device
/// is among them or Windows made its ID up (a part with '&': the device
/// has no serial number).
std::string usbSerialOf(const std::vector<std::string>& instanceIds);

/// The device that FT_OpenEx(name, flags) opens: for a device path, the
/// path itself; else the path of the first port whose serial number
/// (FT_OPEN_BY_SERIAL_NUMBER) or product text (FT_OPEN_BY_DESCRIPTION) is
/// `name`. Empty when nothing matches, or for other flags.
std::string deviceForName(const std::vector<Port>& ports, const char* name, std::uint32_t flags);

/// The device of the port at `index`; empty past the last.
std::string deviceForIndex(const std::vector<Port>& ports, long long index);

/// The text FT_ListDevices gives as the port's serial number: the USB
/// serial number, unless it is missing or reads wholly as a decimal number
/// (the program takes such a name for a device index, which may be
/// another port); then the port's stable path, or its device path, which
/// FT_OpenEx takes.
const std::string& listedSerial(const Port& port);

/// Copies at most 63 characters of `text` and a NUL into `buffer`, which
/// holds textSize bytes.
void copyText(const std::string& text, char* buffer);

/// The line rate of an FTDI divisor, against 3 MHz: bits 0 to 13 are the
/// integer part, bits 15 and 14 add a fraction (01: 1/2, 10: 1/4, 11:
/// 1/8); rounded to the nearest baud. Without a fraction, 0 is 3,000,000
/// and 1 is 2,000,000 baud, as FTDI's chips take them.
std::uint32_t divisorRate(std::uint16_t divisor);

/// Whether the rate a driver says it set, `taken`, is the rate asked for
/// within 3 %; a line further off garbles what it carries.
bool rateTaken(std::uint32_t asked, std::uint32_t taken);

}  // namespace serial

#endif  // TOLVANE_SERIAL_RESOLVE_H
