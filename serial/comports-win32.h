// The COM ports that Windows knows, as the system lists them, without
// opening any. Kept apart from ports-win32.cc, which makes the D2XX list
// of them, because it needs <windows.h>, which cannot share a translation
// unit with d2xx/types.h (ports.h and resolve.h's callers use it).
#ifndef TOLVANE_SERIAL_COMPORTS_WIN32_H
#define TOLVANE_SERIAL_COMPORTS_WIN32_H

#include <string>
#include <vector>

namespace serial {

/// One COM port as Windows lists it, texts in UTF-8.
struct ComPort {
    std::string name;                      // "COM7"
    std::vector<std::string> instanceIds;  // its device instance and the parents above it, nearest first; empty where unknown
    std::string description;               // its friendly name, "USB Serial Port (COM7)"; empty where unknown
};

/// The present COM ports: SetupAPI's (the COM port interface and the Ports
/// class); where it has none (Wine), the SERIALCOMM registry key's, and
/// the DOS device names of the form COMn. In no order.
std::vector<ComPort> systemComPorts();

}  // namespace serial

#endif  // TOLVANE_SERIAL_COMPORTS_WIN32_H
