// The USB port names of macOS and Windows (src/platform/usb-location.h),
// both ways, and the USB devices of a made-up SetupAPI device tree; on
// every target. Last, the system's own listing, on whatever system runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/usb-adapters.h"
#include "platform/usb-location.h"

using platform::DeviceNode;
using platform::UsbDevice;

TEST(UsbLocation, MacLocationIdsBothWays) {
    const struct {
        std::uint32_t location;
        const char* port;
    } cases[] = {
        {0x14320000, "20-3.2"},
        {0x14100000, "20-1"},
        {0x00100000, "0-1"},
        {0xFF123456, "255-1.2.3.4.5.6"},
        {0x01F00000, "1-15"},
        {0x1D1F0000, "29-1.15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(platform::usbPortOfLocationId(c.location), c.port);
        std::uint32_t back = 0;
        ASSERT_TRUE(platform::locationIdOfUsbPort(c.port, back));
        EXPECT_EQ(back, c.location);
    }
}

// A root hub's location has no port; a port after the first 0 nibble is
// no place in the tree.
TEST(UsbLocation, MacLocationIdsOfNoPort) {
    for (const std::uint32_t location : {0x14000000u, 0x0u, 0x14302000u, 0x10000001u})
        EXPECT_EQ(platform::usbPortOfLocationId(location), "") << std::hex << location;
}

TEST(UsbLocation, MacNamesRefused) {
    for (const char* port : {"", "20", "20-", "-3", "20-3.", "20-.3", "20-3..2", "256-1", "20-16", "20-0",
                             "20-03", "020-3", "20-1.2.3.4.5.6.7", "20-3-2", "x-1", "20-3.2 ", "20-3.a", "1-1:1.0"}) {
        std::uint32_t location = 0x55;
        EXPECT_FALSE(platform::locationIdOfUsbPort(port, location)) << port;
        EXPECT_EQ(location, 0x55u) << port;
    }
}

TEST(UsbLocation, WindowsLocationPathsBothWays) {
    const struct {
        const char* path;
        const char* port;
    } cases[] = {
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)", "0.1400.0-1.4"},
        {"PCIROOT(0)#PCI(1D00)#USBROOT(0)#USB(2)", "0.1D00.0-2"},
        {"PCIROOT(0)#PCI(1C04)#PCI(0000)#USBROOT(1)#USB(12)#USB(3)#USB(1)", "0.1C04.0000.1-12.3.1"},
        {"PCIROOT(B2)#PCI(0300)#USBROOT(0)#USB(255)", "B2.0300.0-255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::usbPortOfLocationPath(c.path), c.port);
        std::string back;
        ASSERT_TRUE(platform::locationPathOfUsbPort(c.port, back));
        EXPECT_EQ(back, c.path);
    }
}

// What Windows writes its own way comes out in the one form; a name in
// small letters reads as the same path.
TEST(UsbLocation, WindowsNamesAreOneForm) {
    EXPECT_EQ(platform::usbPortOfLocationPath("PCIROOT(0)#PCI(1d00)#USBROOT(00)#USB(01)#USB(4)"), "0.1D00.0-1.4");
    std::string path;
    ASSERT_TRUE(platform::locationPathOfUsbPort("0.1d00.0-1.4", path));
    EXPECT_EQ(path, "PCIROOT(0)#PCI(1D00)#USBROOT(0)#USB(1)#USB(4)");
}

TEST(UsbLocation, WindowsPathsOfNoPort) {
    for (const char* path : {
             "",
             "PCIROOT(0)#PCI(1400)#USBROOT(0)",                          // the root hub
             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USBMI(0)",          // one interface
             "ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS03)",   // the ACPI form
             "PCIROOT(0)#USBROOT(0)#USB(1)",                             // no PCI device
             "PCI(1400)#USBROOT(0)#USB(1)",                              // no PCI root
             "PCIROOT(0)#PCI(140)#USBROOT(0)#USB(1)",
             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(0)",
             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(256)",
             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#PCI(1400)",
             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB()",
             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1",
             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#",
             "PCIROOT(0)##PCI(1400)#USBROOT(0)#USB(1)",
             "PCIROOT(0)#PCI(1400)#USBROOT(x)#USB(1)",
             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)#USB(3)#USB(4)#USB(5)#USB(6)#USB(7)#USB(8)",
         })
        EXPECT_EQ(platform::usbPortOfLocationPath(path), "") << path;
}

TEST(UsbLocation, WindowsNamesRefused) {
    for (const char* port : {"", "0.1400.0", "0.1400.0-", "0.1400-1", "0.0-1", "0.140.0-1", "0.1400.0-0",
                             "0.1400.0-01", "0.1400.00-1", "0.1400.0-256", "0.1400.0-1..2", "0.1400.0-1.",
                             "0.14G0.0-1", "0.1400.0-1-2", "0.1400.0-1.2.3.4.5.6.7.8", "1-1.4", "20-3.2",
                             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)"}) {
        std::string path = "kept";
        EXPECT_FALSE(platform::locationPathOfUsbPort(port, path)) << port;
        EXPECT_EQ(path, "kept") << port;
    }
}

TEST(UsbLocation, WindowsInstanceIds) {
    const struct {
        const char* id;
        bool read;
        std::uint16_t vendor;
        std::uint16_t product;
        const char* serial;
    } cases[] = {
        {"USB\\VID_0403&PID_6001\\A12345", true, 0x0403, 0x6001, "A12345"},
        {"usb\\vid_0403&pid_6015\\DK0AB1CD", true, 0x0403, 0x6015, "DK0AB1CD"},
        {"USB\\VID_1A86&PID_7523\\5&2A3B4C&0&4", true, 0x1A86, 0x7523, ""},   // no serial number
        {"USB\\VID_0403&PID_6010&MI_00\\6&1234&0&0000", false, 0, 0, ""},    // an interface
        {"USB\\ROOT_HUB30\\4&1F2E3D&0&0", false, 0, 0, ""},
        {"FTDIBUS\\VID_0403+PID_6001+A12345A\\0000", false, 0, 0, ""},
        {"USB\\VID_0403&PID_6001", false, 0, 0, ""},
        {"USB\\VID_0403&PID_6001\\", false, 0, 0, ""},
        {"USB\\VID_04G3&PID_6001\\A1", false, 0, 0, ""},
        {"USB\\VID_0403&PID_6001\\A1\\B", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        platform::UsbInstanceId read;
        ASSERT_EQ(platform::readUsbInstanceId(c.id, read), c.read);
        if (!c.read) continue;
        EXPECT_EQ(read.vendor, c.vendor);
        EXPECT_EQ(read.product, c.product);
        EXPECT_EQ(read.serial, c.serial);
    }
}

// A bench as SetupAPI lists it: a hub on root port 1 with an FT232R (its
// COM port on the FTDIBUS child) and a dual FT2232H (two interfaces, each
// with an FTDIBUS child and a COM port) behind it, a CDC adapter on root
// port 2 (its COM port below its interface), and nodes that are no USB
// device or have no place.
TEST(UsbLocation, DevicesOfTheTree) {
    const std::string root = "PCIROOT(0)#PCI(1400)#USBROOT(0)";
    const std::vector<DeviceNode> nodes = {
        {"USB\\ROOT_HUB30\\4&1&0&0", "PCI\\VEN_8086&DEV_A36D\\3&1&0&A0", {root}, ""},
        {"USB\\VID_05E3&PID_0610\\5&HUB&0&1", "USB\\ROOT_HUB30\\4&1&0&0", {root + "#USB(1)"}, ""},
        {"USB\\VID_0403&PID_6001\\A12345", "USB\\VID_05E3&PID_0610\\5&HUB&0&1",
         {root + "#USB(1)#USB(10)", "ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)"}, ""},
        {"FTDIBUS\\VID_0403+PID_6001+A12345A\\0000", "usb\\vid_0403&pid_6001\\a12345", {}, "COM3"},
        {"USB\\VID_0403&PID_6010\\FT2H01", "USB\\VID_05E3&PID_0610\\5&HUB&0&1", {root + "#USB(1)#USB(9)"}, ""},
        {"USB\\VID_0403&PID_6010&MI_00\\6&A&0&0000", "USB\\VID_0403&PID_6010\\FT2H01",
         {root + "#USB(1)#USB(9)#USBMI(0)"}, ""},
        {"FTDIBUS\\VID_0403+PID_6010+FT2H01A\\0000", "USB\\VID_0403&PID_6010&MI_00\\6&A&0&0000", {}, "COM7"},
        {"USB\\VID_0403&PID_6010&MI_01\\6&A&0&0001", "USB\\VID_0403&PID_6010\\FT2H01",
         {root + "#USB(1)#USB(9)#USBMI(1)"}, ""},
        {"FTDIBUS\\VID_0403+PID_6010+FT2H01B\\0000", "USB\\VID_0403&PID_6010&MI_01\\6&A&0&0001", {}, "COM8"},
        {"USB\\VID_2341&PID_0043\\5&CDC&0&2", "USB\\ROOT_HUB30\\4&1&0&0", {root + "#USB(2)"}, ""},
        {"USB\\VID_2341&PID_0043&MI_00\\6&C&0&0000", "USB\\VID_2341&PID_0043\\5&CDC&0&2", {}, ""},
        {"USBSER\\COM\\0", "USB\\VID_2341&PID_0043&MI_00\\6&C&0&0000", {}, "COM4"},
        {"USB\\VID_046D&PID_C077\\NOPLACE", "USB\\ROOT_HUB30\\4&1&0&0", {"ACPI(_SB_)#ACPI(HS04)"}, ""},
        {"ACPI\\PNP0501\\1", "ACPI\\PNP0A08\\0", {}, "COM1"},
        {"FTDIBUS\\VID_0403+PID_6001+ORPHANA\\0000", "USB\\VID_0403&PID_6001\\GONE", {}, "COM9"},
    };
    const std::vector<UsbDevice> listed = platform::usbDevicesOfNodes(nodes);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].port, "0.1400.0-1.9");
    EXPECT_EQ(listed[0].serial, "FT2H01");
    EXPECT_EQ(listed[0].product, 0x6010);
    EXPECT_EQ(listed[0].ttys, (std::vector<std::string>{"COM7", "COM8"}));
    EXPECT_EQ(listed[1].port, "0.1400.0-1.10");
    EXPECT_EQ(listed[1].serial, "A12345");
    EXPECT_EQ(listed[1].vendor, 0x0403);
    EXPECT_EQ(listed[1].product, 0x6001);
    EXPECT_EQ(listed[1].location, 0u);
    EXPECT_EQ(listed[1].ttys, std::vector<std::string>{"COM3"});
    EXPECT_EQ(listed[2].port, "0.1400.0-2");
    EXPECT_EQ(listed[2].serial, "");
    EXPECT_EQ(listed[2].ttys, std::vector<std::string>{"COM4"});
}

// A tree that a race left with a loop ends.
TEST(UsbLocation, TreeWithALoop) {
    const std::vector<DeviceNode> nodes = {
        {"A\\1", "A\\2", {}, "COM5"},
        {"A\\2", "A\\1", {}, ""},
    };
    EXPECT_TRUE(platform::usbDevicesOfNodes(nodes).empty());
}

TEST(UsbLocation, PortOrder) {
    const std::vector<std::vector<std::string>> systems = {
        {"0-1", "1-1.2", "1-1.9", "1-1.10", "2-1", "20-3.2", "20-3.2.1"},
        {"0.0300.0-1", "0.1400.0-1", "0.1400.0-1.2", "0.1400.0-1.10", "0.1d00.0-1", "0.1D00.1-1", "0.2000.0-1"},
    };
    for (const std::vector<std::string>& ordered : systems)
        for (std::size_t i = 0; i < ordered.size(); ++i)
            for (std::size_t j = 0; j < ordered.size(); ++j)
                EXPECT_EQ(platform::usbPortBefore(ordered[i], ordered[j]), i < j) << ordered[i] << " " << ordered[j];
}

// The system's own listing returns, whatever it holds: under Wine nothing;
// the names it gives are names that findUsbPort takes.
TEST(UsbLocation, SystemListing) {
    for (const UsbDevice& device : platform::listUsbDevices("/sys")) {
        SCOPED_TRACE(device.port);
        EXPECT_FALSE(device.port.empty());
        platform::UsbPort found;
        std::string why;
        EXPECT_TRUE(platform::findUsbPort("/sys", device.port, found, why)) << why;
    }
}
