// What the operating system knows of the USB adapters that a scan could
// not list or open: the likely causes of a scan that found none, and the
// FTDI adapters that FTDI's library cannot open as they stand (a kernel
// driver holds them, or the user may not write their USB device). The
// scan says these on standard error. Also the USB devices and their
// places in the USB tree, by which `-p usb:PORT` opens an adapter and
// tolvane-batch tells adapters with one serial number apart. Each
// operating system has its own
// file behind this interface (usb-adapters-linux.cc, usb-adapters-macos.cc,
// usb-adapters-win32.cc).
#ifndef TOLVANE_USB_ADAPTERS_H
#define TOLVANE_USB_ADAPTERS_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/// The likely causes of a scan that found no adapter, in a few words, for
/// the project's serial-port library (`serialLibrary`) or FTDI's.
const char* noAdapterCauses(bool serialLibrary);

/// One text for each FTDI adapter on USB (vendor 0403) that FTDI's library
/// cannot open as it stands, in the order of its USB port: "the adapter on
/// USB port 1-1 (serial BRD0001) is held by the kernel's ftdi_sio driver as
/// /dev/ttyUSB0: ..." and the ways out. On Linux read from sysfs under
/// `sysfsRoot` ("/sys"), with the USB device files under `deviceRoot`
/// ("/dev") checked for writing; the texts name the system's own paths
/// whatever the roots. Other systems have none.
std::vector<std::string> unopenableAdapters(const std::string& sysfsRoot, const std::string& deviceRoot);

/// What sits at a USB port, as the system tells it just before an open.
struct UsbPort {
    /// The location ID by which FTDI's library opens the device there
    /// (Linux: bus × 256 + device number, which changes at every re-plug;
    /// macOS: IOKit's locationID); 0 where the system does not tell it
    /// (Windows), and then FTDI's library too opens `tty`.
    std::uint32_t location = 0;
    /// The serial port that a driver made of it ("/dev/ttyUSB0",
    /// "/dev/cu.usbserial-A12345", "COM3"); empty when none did.
    std::string tty;
};

/// A USB device as the system lists it, for telling adapters apart by
/// their place in the USB tree.
struct UsbDevice {
    /// Its USB port: the system's name of its place in the USB tree
    /// (Linux: the kernel's name, "1-1.4"; macOS and Windows: names made
    /// alike, "20-3.2" and "0.1400.0-1.4", see usb-location.h).
    std::string port;
    std::string serial;               // its USB serial number; empty when it has none
    std::uint16_t vendor = 0;         // USB vendor and product IDs
    std::uint16_t product = 0;
    std::uint32_t location = 0;       // as UsbPort::location
    std::vector<std::string> ttys;    // the serial ports drivers made of it ("/dev/ttyUSB0", "COM3")
};

/// Every USB device that is not a hub and has a USB port, in the order
/// of their ports: on Linux read from sysfs under `sysfsRoot` ("/sys"),
/// on Windows from SetupAPI, on macOS from IOKit's registry (both take no
/// root). Empty where the system tells nothing.
std::vector<UsbDevice> listUsbDevices(const std::string& sysfsRoot);

/// Whether `port` is written as this system names a place in the USB tree
/// (Linux: "1-1.4"), whether or not anything sits there. A slot file's
/// ports are checked with it.
bool isUsbPortName(const std::string& port);

/// Finds the USB device at `port`, the system's name of its place in the
/// USB tree as listUsbDevices gives it ("1-1.4": bus 1, root port 1, hub
/// port 4), on Linux under `sysfsRoot` ("/sys"). False when `port` is no
/// such name or nothing sits there, and then `why` says which.
bool findUsbPort(const std::string& sysfsRoot, const std::string& port, UsbPort& found, std::string& why);

}  // namespace platform

#endif  // TOLVANE_USB_ADAPTERS_H
