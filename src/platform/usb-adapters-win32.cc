// Windows: the causes of an empty scan. FTDI's library there reaches every
// adapter that its own driver serves, so a device that did not open gets
// no note beyond the scan's own.
#include "platform/usb-adapters.h"

namespace platform {

const char* noAdapterCauses(bool serialLibrary) {
    if (serialLibrary) return "the system lists no COM port: none is plugged in, or its driver is not installed";
    return "FTDI's D2XX driver may not be installed for the adapter, or it is not an FTDI adapter "
           "(TOLVANE_D2XX=serial drives any COM port), or none is plugged in";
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
