// The serial-port library's pure logic: port order, index and name
// resolution, texts and divisors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d2xx/types.h"
#include "resolve.h"

using serial::Port;

// Ports sort by path with numbers compared as numbers, so ttyUSB10 comes
// after ttyUSB2 and the order does not change from one listing to the next.
TEST(SerialResolve, PortsSortNaturally) {
    std::vector<Port> ports = {{"/dev/ttyUSB10", "", "", ""}, {"/dev/ttyUSB2", "", "", ""}, {"/dev/ttyACM0", "", "", ""},
                               {"/dev/ttyUSB1", "", "", ""},  {"/dev/ttyUSB02", "", "", ""}};
    serial::sortPorts(ports);
    std::vector<std::string> paths;
    for (const Port& port : ports) paths.push_back(port.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyUSB02", "/dev/ttyUSB2",
                                               "/dev/ttyUSB10"}));
    // A strict order: nothing before itself, and no two names both ways.
    EXPECT_FALSE(serial::naturalLess("/dev/ttyUSB2", "/dev/ttyUSB2"));
    EXPECT_NE(serial::naturalLess("/dev/ttyUSB2", "/dev/ttyUSB02"),
              serial::naturalLess("/dev/ttyUSB02", "/dev/ttyUSB2"));
    EXPECT_TRUE(serial::naturalLess("/dev/cu.usbserial-A5", "/dev/cu.usbserial-A5XK"));
    EXPECT_TRUE(serial::naturalLess("a9", "a10b"));
}

// A name is a device path when it begins with '/'; otherwise the first
// port with that serial number (or product text) picks the device.
TEST(SerialResolve, NameGivesTheDevice) {
    const std::vector<Port> ports = {
        {"/dev/ttyUSB0", "A5XK3RJT", "FT232R USB UART", ""},
        {"/dev/ttyUSB1", "", "CP2102 USB to UART Bridge Controller", ""},
        {"/dev/ttyACM0", "E6614C309B2A", "FT232R USB UART", ""},
    };
    const struct {
        const char* name;
        DWORD flags;
        const char* device;
    } cases[] = {
        {"A5XK3RJT", FT_OPEN_BY_SERIAL_NUMBER, "/dev/ttyUSB0"},
        {"E6614C309B2A", FT_OPEN_BY_SERIAL_NUMBER, "/dev/ttyACM0"},
        {"a5xk3rjt", FT_OPEN_BY_SERIAL_NUMBER, ""},  // serial numbers are exact
        {"A5XK3RJ", FT_OPEN_BY_SERIAL_NUMBER, ""},
        {"", FT_OPEN_BY_SERIAL_NUMBER, ""},  // a port without serial number is not picked by ""
        {"/dev/ttyUSB1", FT_OPEN_BY_SERIAL_NUMBER, "/dev/ttyUSB1"},
        {"/dev/pts/7", FT_OPEN_BY_SERIAL_NUMBER, "/dev/pts/7"},  // listed or not
        {"/dev/cu.usbserial-A5XK3RJT", FT_OPEN_BY_SERIAL_NUMBER, "/dev/cu.usbserial-A5XK3RJT"},
        {"FT232R USB UART", FT_OPEN_BY_DESCRIPTION, "/dev/ttyUSB0"},  // the first of two
        {"CP2102 USB to UART Bridge Controller", FT_OPEN_BY_DESCRIPTION, "/dev/ttyUSB1"},
        {"FT232R USB UART", FT_OPEN_BY_SERIAL_NUMBER, ""},
        {"A5XK3RJT", FT_OPEN_BY_DESCRIPTION, ""},
        {"A5XK3RJT", 4, ""},  // by location: not a serial port's
        {"ttyUSB0", FT_OPEN_BY_SERIAL_NUMBER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serial::deviceForName(ports, c.name, c.flags), c.device);
    }
    EXPECT_EQ(serial::deviceForName(ports, nullptr, FT_OPEN_BY_SERIAL_NUMBER), "");
    EXPECT_TRUE(serial::isDevicePath("/dev/ttyUSB0"));
    EXPECT_FALSE(serial::isDevicePath("dev/ttyUSB0"));
    EXPECT_FALSE(serial::isDevicePath(nullptr));
}

TEST(SerialResolve, IndexGivesTheDevice) {
    const std::vector<Port> ports = {{"/dev/ttyACM0", "", "", ""}, {"/dev/ttyUSB0", "", "", ""}};
    EXPECT_EQ(serial::deviceForIndex(ports, 0), "/dev/ttyACM0");
    EXPECT_EQ(serial::deviceForIndex(ports, 1), "/dev/ttyUSB0");
    EXPECT_EQ(serial::deviceForIndex(ports, 2), "");
    EXPECT_EQ(serial::deviceForIndex(ports, -1), "");
    EXPECT_EQ(serial::deviceForIndex({}, 0), "");
}

// At most 63 characters and always a NUL, whatever the text's length.
TEST(SerialResolve, TextsFitTheBuffer) {
    for (const std::size_t length : {0u, 1u, 62u, 63u, 64u, 200u}) {
        SCOPED_TRACE(length);
        char buffer[serial::textSize + 1];
        std::memset(buffer, 'x', sizeof buffer);
        const std::string text(length, 'a');
        serial::copyText(text, buffer);
        const std::size_t kept = length < 63 ? length : 63;
        EXPECT_EQ(std::string(buffer), std::string(kept, 'a'));
        EXPECT_EQ(buffer[serial::textSize], 'x');  // nothing past the buffer
    }
}

// What the scan lists as a port's serial number can be given to -p and
// names that port: a serial number that is missing or reads as a number
// (which -p takes for an index) gives way to the port's stable path.
TEST(SerialResolve, ListedSerialNamesThePort) {
    const std::string byId = "/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0";
    const struct {
        Port port;
        std::string listed;
    } cases[] = {
        {{"/dev/ttyUSB0", "A5XK3RJT", "FT232R USB UART", ""}, "A5XK3RJT"},
        {{"/dev/ttyUSB0", "0001", "CP2102", byId}, byId},
        {{"/dev/ttyUSB0", "0001", "CP2102", ""}, "/dev/ttyUSB0"},
        {{"/dev/ttyUSB1", "", "USB Serial", ""}, "/dev/ttyUSB1"},  // CH340: no serial number
        {{"/dev/ttyUSB1", " 12", "", ""}, "/dev/ttyUSB1"},         // strtoul skips the blank
        {{"/dev/ttyUSB1", "+7", "", ""}, "/dev/ttyUSB1"},
        {{"/dev/ttyUSB1", "12A", "", ""}, "12A"},
        {{"/dev/ttyUSB1", "COM3", "", ""}, "COM3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port.serial);
        EXPECT_EQ(serial::listedSerial(c.port), c.listed);
        // FT_OpenEx takes it back: a path opens as it is (a by-id path
        // links to the port), a serial number picks the port.
        const std::string opened = c.listed[0] == '/' ? c.listed : c.port.path;
        EXPECT_EQ(serial::deviceForName({c.port}, c.listed.c_str(), FT_OPEN_BY_SERIAL_NUMBER), opened);
    }
}

TEST(SerialResolve, DivisorGivesTheRate) {
    const struct {
        USHORT divisor;
        ULONG baud;
    } cases[] = {
        {0, 3000000}, {1, 2000000}, {2, 1500000}, {3, 1000000}, {26, 115385}, {312, 9615},
        // Bits 15 and 14 add 1/2 (01), 1/4 (10) or 1/8 (11) to the integer part.
        {0x4002, 1200000}, {0x8003, 923077}, {0xC00C, 247423}, {0xC001, 2666667}, {0x4000, 6000000},
        {0xFFFF, 183},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.divisor);
        EXPECT_EQ(serial::divisorRate(c.divisor), c.baud);
    }
}

// A rate the driver settles on more than 3 % away is not taken: 921,600
// for 1,000,000 baud would garble every byte.
TEST(SerialResolve, RateTakenWithinThreePercent) {
    const struct {
        ULONG asked;
        ULONG taken;
        bool within;
    } cases[] = {
        {1000000, 1000000, true}, {1000000, 970000, true},  {1000000, 1030000, true}, {1000000, 969999, false},
        {1000000, 1030001, false}, {1000000, 921600, false}, {115200, 115384, true},   {9600, 0, false},
        {0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked) + " " + std::to_string(c.taken));
        EXPECT_EQ(serial::rateTaken(c.asked, c.taken), c.within);
    }
}

// Windows: the one COM name rule. The number FT_GetComPortNumber answers,
// whether the port list takes the name as a COM port's, and what the
// Windows Terminal opens for it (empty: refused as no COM port name),
// which is also whether FT_OpenEx takes it for a device path there.
// COM256 and above are no COM port names (the Windows Terminal took them
// before, the resolver did not).
TEST(SerialResolve, OneComNameRule) {
    const struct {
        const char* name;
        std::int32_t number;
        bool listed;
        const char* opened;
    } cases[] = {
        {"COM7", 7, true, "\\\\.\\COM7"},
        {"com12", 12, true, "\\\\.\\com12"},
        {"COM255", 255, true, "\\\\.\\COM255"},
        {"\\\\.\\COM255", 255, false, "\\\\.\\COM255"},
        {"\\\\.\\cOm3", 3, false, "\\\\.\\cOm3"},
        {"COM256", -1, false, ""},
        {"COM1000", -1, false, ""},
        {"\\\\.\\COM256", -1, false, "\\\\.\\COM256"},  // in the device namespace: opened as given
        {"\\\\.\\NUL", -1, false, "\\\\.\\NUL"},
        {"\\\\.\\", -1, false, ""},
        {"COM", -1, false, ""},
        {"COM0", -1, false, ""},
        {"COM07", -1, false, ""},
        {"COM7x", -1, false, ""},
        {"COM-1", -1, false, ""},
        {"XCOM7", -1, false, ""},
        {"LPT1", -1, false, ""},
        {"\\\\?\\COM7", -1, false, ""},
        {"/dev/ttyUSB0", -1, false, ""},
        {"", -1, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serial::comPortNumberOf(c.name), c.number);
        EXPECT_EQ(serial::isComPortName(c.name), c.listed);
        EXPECT_EQ(serial::windowsDevicePath(c.name), c.opened);
    }
}

// Windows: the USB serial number from a port's device instance IDs, the
// port's own first, then its parents'. Windows makes up an instance part
// with '&' for a device without a serial number.
TEST(SerialResolve, UsbSerialFromTheInstanceIds) {
    const struct {
        std::vector<std::string> ids;
        std::string serial;
    } cases[] = {
        // An FTDI port under the vendor's bus driver: the USB device above it.
        {{"FTDIBUS\\VID_0403+PID_6015+DN01ABCDA\\0000", "USB\\VID_0403&PID_6015\\DN01ABCD", "USB\\ROOT_HUB30\\4&1&0"},
         "DN01ABCD"},
        // A CP210x port is the USB device itself.
        {{"USB\\VID_10C4&PID_EA60\\0001"}, "0001"},
        // A CH340 has none: the instance part is Windows's own.
        {{"USB\\VID_1A86&PID_7523\\5&2D6A5B3&0&2", "USB\\ROOT_HUB30\\4&1&0"}, ""},
        // An interface of a composite device: the serial is its parent's.
        {{"USB\\VID_2341&PID_8036&MI_00\\6&3A7E2B&0&0000", "USB\\VID_2341&PID_8036\\HIDPC0"}, "HIDPC0"},
        // Not USB at all (an on-board port), or nothing known (Wine).
        {{"ACPI\\PNP0501\\1"}, ""},
        {{}, ""},
        {{"usb\\vid_0403&pid_6001\\a1b2"}, "a1b2"},
        {{"USB\\VID_0403&PID_6001"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.empty() ? std::string("(none)") : c.ids.front());
        EXPECT_EQ(serial::usbSerialOf(c.ids), c.serial);
    }
}
