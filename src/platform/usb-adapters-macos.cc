// macOS: the causes of an empty scan, and the USB devices and their ports
// from IOKit's registry. Which adapters its own FTDI driver holds is not
// looked up: the scan adds no note for a device that did not open. A USB
// device's port is named from its locationID (usb-location.h), which is
// also the location ID by which FTDI's library opens it; its serial ports
// are the callout devices of the IOSerialBSDClient services below it.
#include "platform/usb-adapters.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "platform/usb-location.h"

// The few IOKit and CoreFoundation calls made here, declared as their
// frameworks export them: the cross build has no macOS SDK. Every object
// is an opaque pointer or a Mach port number to this file.
extern "C" {
using TolvaneCFType = const void*;
void CFRelease(TolvaneCFType object);
unsigned long CFGetTypeID(TolvaneCFType object);
unsigned long CFStringGetTypeID(void);
unsigned long CFNumberGetTypeID(void);
TolvaneCFType CFStringCreateWithCString(TolvaneCFType allocator, const char* text, std::uint32_t encoding);
unsigned char CFStringGetCString(TolvaneCFType string, char* buffer, long size, std::uint32_t encoding);
unsigned char CFNumberGetValue(TolvaneCFType number, long type, void* value);

void* IOServiceMatching(const char* className);
int IOServiceGetMatchingServices(unsigned int mainPort, TolvaneCFType matching, unsigned int* iterator);
unsigned int IOIteratorNext(unsigned int iterator);
int IOObjectRelease(unsigned int object);
int IOObjectConformsTo(unsigned int object, const char* className);
TolvaneCFType IORegistryEntryCreateCFProperty(unsigned int entry, TolvaneCFType key, TolvaneCFType allocator,
                                              std::uint32_t options);
int IORegistryEntryCreateIterator(unsigned int entry, const char* plane, std::uint32_t options, unsigned int* iterator);
}

namespace platform {

const char* noAdapterCauses(bool serialLibrary) {
    if (serialLibrary) return "the system lists no USB serial port: none is plugged in, or its driver is not installed";
    return "macOS's own FTDI driver may hold the adapter (then TOLVANE_D2XX=serial uses it through "
           "/dev/cu.usbserial-*), or none is plugged in";
}

std::vector<std::string> unopenableAdapters(const std::string&, const std::string&) {
    return {};
}

namespace {

const std::uint32_t UTF8 = 0x08000100;   // kCFStringEncodingUTF8
const long SIGNED_64 = 4;                // kCFNumberSInt64Type
const std::uint32_t RECURSIVELY = 1;     // kIORegistryIterateRecursively
const unsigned int DEFAULT_PORT = 0;     // kIOMainPortDefault
const std::int64_t HUB_CLASS = 9;

// One registry property of `entry`, released when it goes.
class Property {
public:
    Property(unsigned int entry, const char* name) {
        TolvaneCFType key = CFStringCreateWithCString(nullptr, name, UTF8);
        if (key == nullptr) return;
        value = IORegistryEntryCreateCFProperty(entry, key, nullptr, 0);
        CFRelease(key);
    }
    ~Property() {
        if (value != nullptr) CFRelease(value);
    }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    bool number(std::int64_t& read) const {
        return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID() &&
               CFNumberGetValue(value, SIGNED_64, &read) != 0;
    }
    std::string text() const {
        char buffer[512];
        if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID() ||
            CFStringGetCString(value, buffer, sizeof buffer, UTF8) == 0)
            return std::string();
        return buffer;
    }

private:
    TolvaneCFType value = nullptr;
};

// A number property; -1 when there is none.
std::int64_t numberOf(unsigned int entry, const char* name) {
    std::int64_t read = -1;
    return Property(entry, name).number(read) ? read : -1;
}

std::uint16_t idOf(unsigned int entry, const char* name) {
    const std::int64_t read = numberOf(entry, name);
    return read >= 0 && read <= 0xFFFF ? static_cast<std::uint16_t>(read) : 0;
}

// The callout devices of the serial ports below `device`.
std::vector<std::string> calloutDevicesBelow(unsigned int device) {
    std::vector<std::string> found;
    unsigned int below = 0;
    if (IORegistryEntryCreateIterator(device, "IOService", RECURSIVELY, &below) != 0) return found;
    while (const unsigned int entry = IOIteratorNext(below)) {
        if (IOObjectConformsTo(entry, "IOSerialBSDClient") != 0) {
            const std::string callout = Property(entry, "IOCalloutDevice").text();
            if (!callout.empty()) found.push_back(callout);
        }
        IOObjectRelease(entry);
    }
    IOObjectRelease(below);
    return found;
}

// The devices of one IOKit class that are not hubs, and not among `seen`
// (by location): the older IOUSBDevice may list the same ones again.
void addDevicesOf(const char* className, std::set<std::uint32_t>& seen, std::vector<UsbDevice>& listed) {
    void* matching = IOServiceMatching(className);
    unsigned int services = 0;
    // The call takes the matching dictionary's reference, also on failure.
    if (matching == nullptr || IOServiceGetMatchingServices(DEFAULT_PORT, matching, &services) != 0) return;
    while (const unsigned int service = IOIteratorNext(services)) {
        const std::int64_t location = numberOf(service, "locationID");
        UsbDevice device;
        if (location >= 0 && location <= 0xFFFFFFFF) {
            device.location = static_cast<std::uint32_t>(location);
            device.port = usbPortOfLocationId(device.location);
        }
        if (!device.port.empty() && numberOf(service, "bDeviceClass") != HUB_CLASS && seen.insert(device.location).second) {
            device.serial = Property(service, "USB Serial Number").text();
            device.vendor = idOf(service, "idVendor");
            device.product = idOf(service, "idProduct");
            device.ttys = calloutDevicesBelow(service);
            listed.push_back(device);
        }
        IOObjectRelease(service);
    }
    IOObjectRelease(services);
}

}  // namespace

std::vector<UsbDevice> listUsbDevices(const std::string&) {
    std::vector<UsbDevice> listed;
    std::set<std::uint32_t> seen;
    addDevicesOf("IOUSBHostDevice", seen, listed);
    addDevicesOf("IOUSBDevice", seen, listed);
    std::stable_sort(listed.begin(), listed.end(),
                     [](const UsbDevice& a, const UsbDevice& b) { return usbPortBefore(a.port, b.port); });
    return listed;
}

bool findUsbPort(const std::string& root, const std::string& port, UsbPort& found, std::string& why) {
    std::uint32_t location = 0;
    if (!locationIdOfUsbPort(port, location)) {
        why = "\"" + port + "\" is no USB port name (such as 20-3.2: bus, root port, hub ports)";
        return false;
    }
    for (const UsbDevice& device : listUsbDevices(root)) {
        if (device.location != location) continue;
        found.location = location;
        found.tty = device.ttys.empty() ? std::string() : device.ttys.front();
        return true;
    }
    why = "no USB device at port " + port;
    return false;
}

bool isUsbPortName(const std::string& port) {
    std::uint32_t location = 0;
    return locationIdOfUsbPort(port, location);
}

}  // namespace platform
