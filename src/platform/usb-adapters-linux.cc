// The FTDI adapters in Linux's sysfs, and why FTDI's library cannot open
// one. It reaches an adapter through libusb, which needs the adapter's
// interfaces free of kernel drivers (ftdi_sio binds them and makes them
// /dev/ttyUSBn; usbfs in their place means that a program claimed them)
// and its USB device file /dev/bus/usb/BBB/DDD writable.
#include "platform/usb-adapters.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

const char* noAdapterCauses(bool serialLibrary) {
    // The serial-port library lists the USB serial ports in sysfs, which
    // needs no permission: an adapter without a kernel driver is not one.
    if (serialLibrary)
        return "the system lists no USB serial port: none is plugged in, or no kernel driver serves it "
               "(after rmmod ftdi_sio: sudo modprobe ftdi_sio)";
    return "the kernel's ftdi_sio driver may hold the adapter (then TOLVANE_D2XX=serial uses it through "
           "/dev/ttyUSBn), you may have no permission on its USB device, or none is plugged in";
}

namespace {

// What sysfs says of one FTDI USB device.
struct Adapter {
    std::string port;                // the device's kernel name, its USB port: "1-1.4"
    std::string serial;              // empty when it has none
    std::string driver;              // bound to one of its interfaces; empty when none is
    std::vector<std::string> ttys;   // the device files that driver made, "/dev/ttyUSB0"
    std::string deviceFile;          // "/dev/bus/usb/001/005"; empty when sysfs does not tell
    int writeError = 0;              // why the device file cannot be written; 0 when it can
};

// The entries of a folder, sorted, without "." and ".."; none when it
// cannot be read.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A sysfs attribute's value, its first line without trailing blanks;
// empty when the file is missing. C's stdio, not a stream: tolvane-batch
// reads these too and links no iostreams.
std::string attribute(const std::string& file) {
    std::string line;
    if (std::FILE* in = std::fopen(file.c_str(), "re")) {
        char buffer[1024];
        if (std::fgets(buffer, sizeof buffer, in) != nullptr) line = buffer;
        std::fclose(in);
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
    return line;
}

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The driver bound to an interface: the last name in its `driver` link.
std::string driverOf(const std::string& interfaceFolder) {
    char target[PATH_MAX];
    const ssize_t length = readlink((interfaceFolder + "/driver").c_str(), target, sizeof target - 1);
    if (length <= 0) return std::string();
    const std::string link(target, static_cast<std::size_t>(length));
    return link.substr(link.rfind('/') + 1);
}

// The USB device file of bus `bus`, device `device` ("1", "5"), under
// `root`: root/bus/usb/001/005. Empty when either is not a number.
std::string usbDeviceFile(const std::string& root, const std::string& bus, const std::string& device) {
    const int busNumber = std::atoi(bus.c_str());
    const int deviceNumber = std::atoi(device.c_str());
    if (busNumber <= 0 || deviceNumber <= 0) return std::string();
    char path[64];
    std::snprintf(path, sizeof path, "/bus/usb/%03d/%03d", busNumber, deviceNumber);
    return root + path;
}

Adapter readAdapter(const std::string& folder, const std::string& port, const std::string& deviceRoot) {
    Adapter adapter;
    adapter.port = port;
    adapter.serial = attribute(folder + "/serial");
    for (const std::string& name : entriesOf(folder)) {
        if (!startsWith(name, port + ":")) continue;
        const std::string interfaceFolder = (folder + "/").append(name);
        const std::string driver = driverOf(interfaceFolder);
        if (driver.empty() || (!adapter.driver.empty() && driver != adapter.driver)) continue;
        adapter.driver = driver;
        for (const std::string& entry : entriesOf(interfaceFolder))
            if (startsWith(entry, "ttyUSB")) adapter.ttys.push_back("/dev/" + entry);
    }
    const std::string bus = attribute(folder + "/busnum");
    const std::string device = attribute(folder + "/devnum");
    const std::string file = usbDeviceFile(deviceRoot, bus, device);
    if (!file.empty()) {
        adapter.deviceFile = usbDeviceFile("/dev", bus, device);
        if (access(file.c_str(), W_OK) != 0) adapter.writeError = errno;
    }
    return adapter;
}

// Why FTDI's library cannot open the adapter, and the ways out; empty
// when nothing in sysfs stands in its way.
std::string hindrance(const Adapter& adapter) {
    const std::string serial = adapter.serial.empty() ? std::string("no serial number") : "serial " + adapter.serial;
    const std::string who = "the adapter on USB port " + adapter.port + " (" + serial + ")";
    if (adapter.driver == "usbfs") return who + " is in use by another program (it claimed it through usbfs)";
    const std::string freeIt =
        "free it for FTDI's library (sudo rmmod " + adapter.driver + ", for good a udev rule)";
    if (!adapter.driver.empty() && adapter.ttys.empty())
        return who + " is held by the kernel's " + adapter.driver + " driver: " + freeIt;
    if (!adapter.driver.empty()) {
        std::string ttys;
        for (const std::string& tty : adapter.ttys) ttys += (ttys.empty() ? "" : ", ") + tty;
        return who + " is held by the kernel's " + adapter.driver + " driver as " + ttys +
               ": TOLVANE_D2XX=serial tolvane -p " + adapter.ttys.front() + " uses it as it is, or " + freeIt;
    }
    if (adapter.writeError == EACCES || adapter.writeError == EPERM)
        return who + ": you may not write its USB device " + adapter.deviceFile + " (" +
               std::strerror(adapter.writeError) + "): run as root, or give your user access with a udev rule";
    if (adapter.writeError != 0)
        return who + ": its USB device " + adapter.deviceFile + " cannot be written (" +
               std::strerror(adapter.writeError) + ")";
    return std::string();
}

}  // namespace

std::vector<std::string> unopenableAdapters(const std::string& sysfsRoot, const std::string& deviceRoot) {
    std::vector<std::string> texts;
    const std::string devices = sysfsRoot + "/bus/usb/devices";
    for (const std::string& name : entriesOf(devices)) {
        // Interfaces ("1-1:1.0") and root hubs ("usb1") are no adapters.
        if (name.find(':') != std::string::npos || startsWith(name, "usb")) continue;
        const std::string folder = (devices + "/").append(name);
        if (attribute(folder + "/idVendor") != "0403") continue;
        const std::string text = hindrance(readAdapter(folder, name, deviceRoot));
        if (!text.empty()) texts.push_back(text);
    }
    return texts;
}

// A USB port's name as the kernel gives it: the bus, a dash, the root
// port, then a dot and a hub port for every hub on the way ("1-1.4").
// Nothing else, so that the name cannot reach outside sysfs's folder.
bool isUsbPortName(const std::string& port) {
    const std::size_t dash = port.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == port.size()) return false;
    bool digit = false;
    for (std::size_t i = 0; i < port.size(); ++i) {
        const char c = port[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if ((c == '.' && i > dash) || (c == '-' && i == dash)) {
            if (!digit) return false;
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

namespace {

// The tty that a driver made of one interface: ttyUSBn beside it
// (usb-serial drivers such as ftdi_sio) or in its tty folder (cdc_acm's
// ttyACMn).
std::string ttyOf(const std::string& interfaceFolder) {
    for (const std::string& entry : entriesOf(interfaceFolder))
        if (startsWith(entry, "ttyUSB")) return "/dev/" + entry;
    for (const std::string& entry : entriesOf(interfaceFolder + "/tty"))
        if (startsWith(entry, "tty")) return "/dev/" + entry;
    return std::string();
}

// A port name's numbers in order: "1-1.4" is 1, 1, 4.
std::vector<unsigned long> portNumbers(const std::string& port) {
    std::vector<unsigned long> numbers;
    const char* text = port.c_str();
    while (*text != '\0') {
        char* end = nullptr;
        numbers.push_back(std::strtoul(text, &end, 10));
        text = *end == '\0' ? end : end + 1;
    }
    return numbers;
}

}  // namespace

bool findUsbPort(const std::string& sysfsRoot, const std::string& port, UsbPort& found, std::string& why) {
    if (!isUsbPortName(port)) {
        why = "\"" + port + "\" is no USB port name (such as 1-1.4: bus, root port, hub ports)";
        return false;
    }
    const std::string folder = sysfsRoot + "/bus/usb/devices/" + port;
    const int bus = std::atoi(attribute(folder + "/busnum").c_str());
    const int device = std::atoi(attribute(folder + "/devnum").c_str());
    if (bus <= 0 || device <= 0) {
        why = "no USB device at port " + port;
        return false;
    }
    found.location = static_cast<std::uint32_t>(bus) << 8 | static_cast<std::uint32_t>(device);
    found.tty.clear();
    for (const std::string& name : entriesOf(folder)) {
        if (!startsWith(name, port + ":")) continue;
        found.tty = ttyOf((folder + "/").append(name));
        if (!found.tty.empty()) break;
    }
    return true;
}

std::vector<UsbDevice> listUsbDevices(const std::string& sysfsRoot) {
    std::vector<UsbDevice> listed;
    const std::string devices = sysfsRoot + "/bus/usb/devices";
    for (const std::string& name : entriesOf(devices)) {
        if (!isUsbPortName(name)) continue;  // interfaces ("1-1:1.0") and root hubs ("usb1")
        const std::string folder = (devices + "/").append(name);
        if (attribute(folder + "/bDeviceClass") == "09") continue;  // a hub
        UsbDevice device;
        device.port = name;
        device.serial = attribute(folder + "/serial");
        device.vendor = static_cast<std::uint16_t>(std::strtoul(attribute(folder + "/idVendor").c_str(), nullptr, 16));
        device.product = static_cast<std::uint16_t>(std::strtoul(attribute(folder + "/idProduct").c_str(), nullptr, 16));
        const int bus = std::atoi(attribute(folder + "/busnum").c_str());
        const int number = std::atoi(attribute(folder + "/devnum").c_str());
        if (bus > 0 && number > 0) device.location = static_cast<std::uint32_t>(bus) << 8 | static_cast<std::uint32_t>(number);
        for (const std::string& entry : entriesOf(folder)) {
            if (!startsWith(entry, name + ":")) continue;
            const std::string tty = ttyOf((folder + "/").append(entry));
            if (!tty.empty()) device.ttys.push_back(tty);
        }
        listed.push_back(device);
    }
    // "1-1.10" after "1-1.9": number by number.
    std::sort(listed.begin(), listed.end(),
              [](const UsbDevice& a, const UsbDevice& b) { return portNumbers(a.port) < portNumbers(b.port); });
    return listed;
}

}  // namespace platform
