// The names of USB ports on Windows and macOS, made from what each system
// tells of a device's place in the USB tree, and read back. Portable code,
// so that every target tests it; the system calls that feed it are in
// usb-adapters-win32.cc and usb-adapters-macos.cc.
//
// Both names read like Linux's "BUS-PORT.PORT": the host controller, a
// dash, then the port on the root hub and one more port for each hub on
// the way. They are single words of digits, letters A-F, dots and a dash,
// so that a slot file and a shell take them as they are.
#ifndef TOLVANE_PLATFORM_USB_LOCATION_H
#define TOLVANE_PLATFORM_USB_LOCATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb-adapters.h"

namespace platform {

// --- macOS -------------------------------------------------------------

/// The USB port of an IOKit locationID: its top 8 bits are the bus, then
/// one nibble per port from the root hub down, the first 0 nibble ending
/// them. 0x14320000 is "20-3.2" (bus in decimal). Empty for a location of
/// no port (a root hub's, 0x14000000) or with a port after the end.
std::string usbPortOfLocationId(std::uint32_t locationId);

/// The locationID of a USB port name as usbPortOfLocationId makes it;
/// false when `port` is no such name (a bus above 255, a port outside
/// 1-15, more than six ports, leading zeros, anything else).
bool locationIdOfUsbPort(const std::string& port, std::uint32_t& locationId);

// --- Windows -----------------------------------------------------------

/// The USB port of a SetupAPI location path of a USB device, one of those
/// in DEVPKEY_Device_LocationPaths: "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)"
/// is "0.1400.0-1.4": the PCI root, each PCI bridge or controller (device
/// and function, four hex digits), the USB root, a dash, then the USB
/// ports. Empty for any other path (an ACPI one, an interface's with
/// #USBMI(n), a root hub's without a port).
std::string usbPortOfLocationPath(const std::string& path);

/// The location path of a USB port name as usbPortOfLocationPath makes
/// it, hex digits in capitals; false when `port` is no such name.
bool locationPathOfUsbPort(const std::string& port, std::string& path);

/// What a USB device's instance ID tells: "USB\VID_0403&PID_6001\A12345".
struct UsbInstanceId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    /// The serial number, as Windows keeps it in the ID; empty where
    /// Windows made up the last part itself ("5&2A3B4C&0&4") because the
    /// device has none.
    std::string serial;
};

/// Reads a USB device's instance ID; false for anything else: another
/// enumerator's (FTDIBUS\..., a COM port's), a root hub's
/// (USB\ROOT_HUB30\...), one interface of a composite device
/// (USB\VID_0403&PID_6010&MI_00\...).
bool readUsbInstanceId(const std::string& instanceId, UsbInstanceId& read);

/// One device node as SetupAPI lists it, the texts in UTF-8.
struct DeviceNode {
    std::string instanceId;
    std::string parentId;                    // DEVPKEY_Device_Parent; empty for the root
    std::vector<std::string> locationPaths;  // DEVPKEY_Device_LocationPaths
    std::string comPort;                     // a Ports class node's PortName ("COM3"); else empty
};

/// The USB devices among `nodes` that are not hubs, in the order of their
/// ports, each with the COM ports of the nodes below it (FTDI's COM port
/// sits on its FTDIBUS child, a CDC one's below an interface node). A
/// device that no location path places has no USB port and is left out;
/// so is a hub, known as the parent of another USB device. Location 0:
/// FTDI's location IDs on Windows are not SetupAPI's to tell.
std::vector<UsbDevice> usbDevicesOfNodes(const std::vector<DeviceNode>& nodes);

// --- both --------------------------------------------------------------

/// Orders USB port names as the tree does: by controller, then number by
/// number ("20-3.10" after "20-3.9").
bool usbPortBefore(const std::string& a, const std::string& b);

}  // namespace platform

#endif  // TOLVANE_PLATFORM_USB_LOCATION_H
