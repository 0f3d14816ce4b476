// The FTDI adapters that sysfs shows FTDI's library cannot open, read from
// made-up sysfs trees laid out as the kernel lays them out: the device
// folders under devices/, the links of bus/usb/devices/ to them, each
// interface's driver link, the tty folder that ftdi_sio makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/usb-adapters.h"

namespace fs = std::filesystem;

namespace {

// One USB device on bus 1 of the made-up machine.
struct Device {
    std::string port;     // "1-1.4"
    std::string vendor;   // idVendor
    std::string serial;   // empty: no serial file
    int number;           // devnum
    std::vector<std::string> drivers;  // one interface each ("" for none)
    std::vector<std::string> ttys;     // the tty of each interface ("" for none)
    bool deviceFile;      // dev/bus/usb/001/<number> exists
};

class MadeUpMachine {
public:
    MadeUpMachine() {
        std::random_device random;
        root = fs::temp_directory_path() / ("tolvane-usb-" + std::to_string(random()));
        fs::create_directories(root / "sys/bus/usb/devices");
        fs::create_directories(root / "dev/bus/usb/001");
        add({"usb1", "1d6b", "0000:00:14.0", 1, {"hub"}, {""}, true});  // the root hub
    }
    ~MadeUpMachine() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void add(const Device& device) const {
        const fs::path hub = root / "sys/devices/pci0000:00/0000:00:14.0";
        const fs::path folder = device.port == "usb1" ? hub / "usb1" : hub / "usb1" / device.port;
        fs::create_directories(folder);
        std::ofstream(folder / "idVendor") << device.vendor << "\n";
        std::ofstream(folder / "idProduct") << "6001\n";
        std::ofstream(folder / "busnum") << "1\n";
        std::ofstream(folder / "devnum") << device.number << "\n";
        if (!device.serial.empty()) std::ofstream(folder / "serial") << device.serial << "\n";
        link(folder, root / "sys/bus/usb/devices" / device.port);
        for (std::size_t i = 0; i < device.drivers.size(); ++i) {
            const std::string name = device.port + ":1." + std::to_string(i);
            const fs::path interface = folder / name;
            fs::create_directories(interface);
            link(interface, root / "sys/bus/usb/devices" / name);
            if (!device.drivers[i].empty()) {
                const fs::path driver = root / "sys/bus/usb/drivers" / device.drivers[i];
                fs::create_directories(driver);
                link(driver, interface / "driver");
            }
            if (!device.ttys[i].empty()) fs::create_directories(interface / device.ttys[i] / "tty" / device.ttys[i]);
        }
        if (device.deviceFile) {
            char name[8];
            std::snprintf(name, sizeof name, "%03d", device.number);
            std::ofstream(root / "dev/bus/usb/001" / name);
        }
    }

    std::string file(const std::string& path) const { return (root / path).string(); }

    std::vector<std::string> unopenable() const {
        return platform::unopenableAdapters(file("sys"), file("dev"));
    }

private:
    // A relative symbolic link, as sysfs has them.
    static void link(const fs::path& target, const fs::path& at) {
        fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
    }

    fs::path root;
};

const std::string held0 =
    "the adapter on USB port 1-1 (serial BRD0001) is held by the kernel's ftdi_sio driver as /dev/ttyUSB0: "
    "TOLVANE_D2XX=serial tolvane -p /dev/ttyUSB0 uses it as it is, or free it for FTDI's library "
    "(sudo rmmod ftdi_sio, for good a udev rule)";

}  // namespace

TEST(UsbAdapters, ReadsWhatHoldsEachFtdiAdapter) {
    const struct Case {
        const char* title;
        std::vector<Device> devices;
        std::vector<std::string> texts;
    } cases[] = {
        {"ftdi_sio bound, with its tty", {{"1-1", "0403", "BRD0001", 2, {"ftdi_sio"}, {"ttyUSB0"}, true}}, {held0}},
        {"no driver and no USB device file",
         {{"1-1.4", "0403", "BRD0002", 5, {""}, {""}, false}},
         {"the adapter on USB port 1-1.4 (serial BRD0002): its USB device /dev/bus/usb/001/005 cannot be written "
          "(No such file or directory)"}},
        {"no driver, its USB device writable: nothing stands in the way",
         {{"1-1", "0403", "BRD0001", 2, {""}, {""}, true}}, {}},
        {"not FTDI", {{"1-1", "1a86", "", 2, {"ch341"}, {"ttyUSB0"}, false}}, {}},
        {"a missing serial file, a driver without a tty",
         {{"1-2", "0403", "", 3, {"ftdi_sio"}, {""}, true}},
         {"the adapter on USB port 1-2 (no serial number) is held by the kernel's ftdi_sio driver: free it for "
          "FTDI's library (sudo rmmod ftdi_sio, for good a udev rule)"}},
        {"several adapters, in the order of their ports",
         {{"1-3", "0403", "BRD0003", 4, {"usbfs"}, {""}, true},
          {"1-1", "0403", "BRD0001", 2, {"ftdi_sio"}, {"ttyUSB0"}, true},
          {"1-2", "0403", "BRD0002", 3, {""}, {""}, true},
          {"1-4", "0403", "DUAL01", 5, {"ftdi_sio", "ftdi_sio"}, {"ttyUSB1", "ttyUSB2"}, true}},
         {held0,
          "the adapter on USB port 1-3 (serial BRD0003) is in use by another program (it claimed it through usbfs)",
          "the adapter on USB port 1-4 (serial DUAL01) is held by the kernel's ftdi_sio driver as /dev/ttyUSB1, "
          "/dev/ttyUSB2: TOLVANE_D2XX=serial tolvane -p /dev/ttyUSB1 uses it as it is, or free it for FTDI's "
          "library (sudo rmmod ftdi_sio, for good a udev rule)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const MadeUpMachine machine;
        for (const Device& device : c.devices) machine.add(device);
        EXPECT_EQ(machine.unopenable(), c.texts);
    }
}

// The permission check is the user's own: root may write any device file.
TEST(UsbAdapters, UsbDeviceThatTheUserMayNotWrite) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write every file: no permission is missing";
    const MadeUpMachine machine;
    machine.add({"1-1", "0403", "BRD0001", 2, {""}, {""}, true});
    fs::permissions(machine.file("dev/bus/usb/001/002"), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(machine.unopenable(),
              std::vector<std::string>{"the adapter on USB port 1-1 (serial BRD0001): you may not write its USB device "
                                       "/dev/bus/usb/001/002 (Permission denied): run as root, or give your user "
                                       "access with a udev rule"});
}

TEST(UsbAdapters, NoUsbInSysfs) {
    EXPECT_EQ(platform::unopenableAdapters("/nonexistent-sysfs", "/nonexistent-dev"), std::vector<std::string>{});
}

// A USB port leads to its device's location ID (bus × 256 + device number,
// as FTDI's library for Linux numbers it) and the serial port a driver
// made of it; a name that is no USB port reaches nothing outside sysfs.
TEST(UsbPorts, FindsTheDeviceAtAPort) {
    const MadeUpMachine machine;
    machine.add({"1-1", "0403", "BRD0001", 2, {"ftdi_sio"}, {"ttyUSB0"}, true});
    machine.add({"1-1.4", "0403", "BRD0002", 7, {""}, {""}, true});
    machine.add({"1-2", "2341", "", 9, {"cdc_acm", ""}, {"", ""}, true});
    fs::create_directories(machine.file("sys/bus/usb/devices/1-2/1-2:1.0/tty/ttyACM0"));
    const struct {
        const char* port;
        bool found;
        std::uint32_t location;
        std::string tty;   // when found; else the reason
    } cases[] = {
        {"1-1", true, 0x102, "/dev/ttyUSB0"},
        {"1-1.4", true, 0x107, ""},
        {"1-2", true, 0x109, "/dev/ttyACM0"},
        {"1-3", false, 0, "no USB device at port 1-3"},
        {"1-1/../1-1", false, 0, "\"1-1/../1-1\" is no USB port name (such as 1-1.4: bus, root port, hub ports)"},
        {"../1-1", false, 0, "\"../1-1\" is no USB port name (such as 1-1.4: bus, root port, hub ports)"},
        {"1-", false, 0, "\"1-\" is no USB port name (such as 1-1.4: bus, root port, hub ports)"},
        {"1-1..4", false, 0, "\"1-1..4\" is no USB port name (such as 1-1.4: bus, root port, hub ports)"},
        {"usb1", false, 0, "\"usb1\" is no USB port name (such as 1-1.4: bus, root port, hub ports)"},
        {"", false, 0, "\"\" is no USB port name (such as 1-1.4: bus, root port, hub ports)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        platform::UsbPort found;
        std::string why;
        ASSERT_EQ(platform::findUsbPort(machine.file("sys"), c.port, found, why), c.found) << why;
        if (c.found) {
            EXPECT_EQ(found.location, c.location);
            EXPECT_EQ(found.tty, c.tty);
        } else {
            EXPECT_EQ(why, c.tty);
        }
    }
}

TEST(UsbPorts, ListsDevicesInPortOrderWithoutHubs) {
    const MadeUpMachine machine;
    machine.add({"1-1.10", "0403", "SAME", 12, {"ftdi_sio"}, {"ttyUSB1"}, true});
    machine.add({"1-1.9", "0403", "SAME", 11, {"ftdi_sio"}, {"ttyUSB0"}, true});
    machine.add({"1-2", "2341", "", 9, {"cdc_acm", ""}, {"", ""}, true});
    fs::create_directories(machine.file("sys/bus/usb/devices/1-2/1-2:1.0/tty/ttyACM0"));
    machine.add({"1-1", "05e3", "", 2, {"hub"}, {""}, true});
    std::ofstream(machine.file("sys/bus/usb/devices/1-1/bDeviceClass")) << "09\n";
    const std::vector<platform::UsbDevice> listed = platform::listUsbDevices(machine.file("sys"));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].port, "1-1.9");
    EXPECT_EQ(listed[0].serial, "SAME");
    EXPECT_EQ(listed[0].vendor, 0x0403);
    EXPECT_EQ(listed[0].product, 0x6001);
    EXPECT_EQ(listed[0].location, 0x10Bu);
    EXPECT_EQ(listed[0].ttys, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(listed[1].port, "1-1.10");
    EXPECT_EQ(listed[2].port, "1-2");
    EXPECT_EQ(listed[2].serial, "");
    EXPECT_EQ(listed[2].ttys, std::vector<std::string>{"/dev/ttyACM0"});
}
