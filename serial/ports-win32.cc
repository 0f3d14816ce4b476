// The port list on Windows: every COM port the system lists
// (comports-win32.cc), with its USB serial number and its friendly name.
#include <string>

#include "comports-win32.h"
#include "ports.h"

namespace serial {

std::vector<Port> listPorts() {
    std::vector<Port> ports;
    for (const ComPort& found : systemComPorts()) {
        Port port;
        port.path = found.name;
        // Without a serial number of its own, or with one that reads as a
        // device index, the port is listed by its name (listedSerial),
        // which FT_OpenEx takes as well.
        port.serial = usbSerialOf(found.instanceIds);
        port.product = found.description;
        ports.push_back(port);
    }
    sortPorts(ports);
    return ports;
}

}  // namespace serial
