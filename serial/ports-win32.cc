// The port list on Windows: every COM port the system lists
// (comports-win32.cc), with its USB serial number and its friendly name.
#include <algorithm>
#include <string>

#include "comports-win32.h"
#include "ports.h"

namespace serial {

std::vector<Port> listPorts() {
    std::vector<Port> ports;
    for (const ComPort& found : systemComPorts()) {
        Port port;
        port.path = found.name;
        port.serial = usbSerialOf(found.instanceIds);
        // A port without a serial number of its own, or with one that the
        // program would read as a device index, is listed by its name,
        // which FT_OpenEx takes as well.
        if (port.serial.empty() ||
            std::all_of(port.serial.begin(), port.serial.end(), [](char c) { return c >= '0' && c <= '9'; }))
            port.serial = found.name;
        port.product = found.description;
        ports.push_back(port);
    }
    sortPorts(ports);
    return ports;
}

}  // namespace serial
