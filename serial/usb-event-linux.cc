// Linux: the event character of an FTDI chip that the kernel's ftdi_sio
// serves as a tty. ftdi_sio has no tty interface for it and never sets
// one, so without it every short reply waits out the latency timer in the
// chip. The chip's vendor request goes through the adapter's usbfs node
// (/dev/bus/usb/BBB/DDD, found through sysfs from the tty): Linux passes a
// request to the device itself without the interface being claimed, so
// ftdi_sio keeps the port.
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace serial::system {

namespace {

std::string firstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string resolved(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) == nullptr ? std::string() : std::string(real);
}

std::string parent(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The usbfs node of the FTDI chip behind `tty` and the index its requests
// name (0 on a one-port chip, the port's number from 1 on a multi-port
// one); false when ftdi_sio does not serve it.
bool locate(const std::string& tty, std::string& node, int& index) {
    const std::string device = resolved(tty);
    if (device.empty()) return false;
    // /sys/class/tty/ttyUSB0/device is the usb-serial port, under its USB
    // interface, under the USB device.
    const std::string port = resolved("/sys/class/tty/" + leaf(device) + "/device");
    if (port.empty() || leaf(resolved(port + "/driver")) != "ftdi_sio") return false;
    const std::string interface = parent(port);
    const std::string usb = parent(interface);
    if (firstLine(usb + "/idVendor") != "0403") return false;
    const int bus = std::atoi(firstLine(usb + "/busnum").c_str());
    const int number = std::atoi(firstLine(usb + "/devnum").c_str());
    if (bus <= 0 || number <= 0) return false;
    const long interfaces = std::strtol(firstLine(usb + "/bNumInterfaces").c_str(), nullptr, 10);
    const long interfaceNumber = std::strtol(firstLine(interface + "/bInterfaceNumber").c_str(), nullptr, 16);
    index = interfaces > 1 ? static_cast<int>(interfaceNumber) + 1 : 0;
    char name[48];
    std::snprintf(name, sizeof name, "/dev/bus/usb/%03d/%03d", bus, number);
    node = name;
    return true;
}

}  // namespace

/// Sets (or with `enabled` false, clears) the event character of the FTDI
/// chip behind `tty`; false where ftdi_sio does not serve it or its usbfs
/// node cannot be opened for writing (no udev rule that gives it to the
/// user) or the chip refused.
bool setEventCharacter(const std::string& tty, unsigned char event, bool enabled) {
    std::string node;
    int index = 0;
    if (!locate(tty, node, index)) return false;
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    usbdevfs_ctrltransfer request{};
    request.bRequestType = 0x40;  // vendor, to the device, host to device
    request.bRequest = 0x06;      // SET_EVENT_CHAR
    request.wValue = static_cast<__u16>(event | (enabled ? 0x100 : 0));
    request.wIndex = static_cast<__u16>(index);
    request.wLength = 0;
    request.timeout = 1000;
    request.data = nullptr;
    const int done = ioctl(fd, USBDEVFS_CONTROL, &request);
    ::close(fd);
    return done >= 0;
}

}  // namespace serial::system
