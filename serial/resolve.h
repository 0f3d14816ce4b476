// The pure logic of the serial-port library: the order of the listed
// ports, which port a D2XX index or name picks, and the texts and rates
// the D2XX calls hand over. No system calls, so that it can be tested
// without hardware.
#ifndef TOLVANE_SERIAL_RESOLVE_H
#define TOLVANE_SERIAL_RESOLVE_H

#include <cstddef>
#include <string>
#include <vector>

#include "d2xx/types.h"

namespace serial {

/// One USB serial port as the system lists it.
struct Port {
    std::string path;     // the device, e.g. /dev/ttyUSB0
    std::string serial;   // the USB serial number; empty when it has none
    std::string product;  // the USB product text; empty when it has none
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

/// The number of a Windows COM port named `name`, "COM7" or "\\.\COM7"
/// in any case, from 1; -1 for any other name.
LONG comPortNumberOf(const std::string& name);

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
std::string deviceForName(const std::vector<Port>& ports, const char* name, DWORD flags);

/// The device of the port at `index`; empty past the last.
std::string deviceForIndex(const std::vector<Port>& ports, long long index);

/// Copies at most 63 characters of `text` and a NUL into `buffer`, which
/// holds textSize bytes.
void copyText(const std::string& text, char* buffer);

/// The line rate of an FTDI-style divisor: 3,000,000 / divisor, with 0 as
/// 3,000,000 and 1 as 2,000,000 baud, as FTDI's chips take them.
ULONG divisorRate(USHORT divisor);

}  // namespace serial

#endif  // TOLVANE_SERIAL_RESOLVE_H
