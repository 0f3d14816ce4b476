// macOS: the causes of an empty scan. Which adapters its own FTDI driver
// holds is not looked up: the scan adds no note for a device that did not
// open.
#include "platform/usb-adapters.h"

namespace platform {

const char* noAdapterCauses(bool serialLibrary) {
    if (serialLibrary) return "the system lists no USB serial port: none is plugged in, or its driver is not installed";
    return "macOS's own FTDI driver may hold the adapter (then TOLVANE_D2XX=serial uses it through "
           "/dev/cu.usbserial-*), or none is plugged in";
}

std::vector<std::string> unopenableAdapters(const std::string&, const std::string&) {
    return {};
}

// No USB port is known here yet: no name is one.
bool isUsbPortName(const std::string&) {
    return false;
}

bool findUsbPort(const std::string&, const std::string& port, UsbPort&, std::string& why) {
    why = "USB port " + port + ": USB ports are known only on Linux";
    return false;
}

std::vector<UsbDevice> listUsbDevices(const std::string&) {
    return {};
}

}  // namespace platform
