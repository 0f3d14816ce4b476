// Each adapter that the scan lists placed on its USB device: by serial
// number, by its tty for the serial-port library, by COM port, and
// adapters that share a serial number told apart by port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/bench.h"

namespace {

batch::Listed adapter(int index, const std::string& port, const std::string& serial) {
    batch::Listed entry;
    entry.index = index;
    entry.opened = true;
    entry.port = port;
    entry.serial = serial;
    entry.description = "Adapter";
    return entry;
}

batch::Listed unopened(int index) {
    batch::Listed entry;
    entry.index = index;
    return entry;
}

platform::UsbDevice device(const std::string& port, const std::string& serial, std::vector<std::string> ttys = {}) {
    platform::UsbDevice found;
    found.port = port;
    found.serial = serial;
    found.ttys = std::move(ttys);
    return found;
}

// by-id links as a made-up /dev has them.
bool samePathHere(const std::string& one, const std::string& other) {
    const auto real = [](const std::string& path) {
        return path == "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0" ? std::string("/dev/ttyUSB1") : path;
    };
    return real(one) == real(other);
}

std::vector<std::string> portsOf(const std::vector<batch::Placed>& placed) {
    std::vector<std::string> ports;
    for (const batch::Placed& one : placed) ports.push_back(one.usbPort.empty() ? "-" : one.usbPort);
    return ports;
}

}  // namespace

TEST(Bench, PlacesEachAdapterOnItsUsbDevice) {
    const struct {
        const char* title;
        std::vector<batch::Listed> listed;
        std::vector<platform::UsbDevice> devices;
        std::vector<std::string> ports;  // each listed adapter's, "-" for none
    } cases[] = {
        {"by serial number, whatever the order",
         {adapter(0, "(null)", "BRD0002"), adapter(1, "(null)", "BRD0001")},
         {device("1-1.1", "BRD0001"), device("1-1.2", "BRD0002"), device("1-2", "")},
         {"1-1.2", "1-1.1"}},
        {"one serial number on two adapters and two devices: both placed, in port order",
         {adapter(0, "(null)", "SAME"), adapter(1, "(null)", "SAME"), adapter(2, "(null)", "OTHER")},
         {device("1-1.2", "SAME"), device("1-1.10", "OTHER"), device("1-1.3", "SAME")},
         {"1-1.2", "1-1.3", "1-1.10"}},
        {"two adapters and one device with the serial number: which is which is unknown",
         {adapter(0, "(null)", "SAME"), adapter(1, "(null)", "SAME")},
         {device("1-1.2", "SAME")},
         {"-", "-"}},
        {"one adapter and two devices with its serial number (the other did not open)",
         {adapter(0, "(null)", "SAME"), unopened(1)},
         {device("1-1.2", "SAME"), device("1-1.3", "SAME")},
         {"-", "-"}},
        {"no USB device known (a system that tells none)",
         {adapter(0, "COM3", "BRD0001")},
         {},
         {"-"}},
        {"the serial-port library's path of a port without a serial number: its tty, also through a link",
         {adapter(0, "(null)", "/dev/ttyUSB0"), adapter(1, "(null)", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0")},
         {device("1-1.1", "", {"/dev/ttyUSB1"}), device("1-1.2", "", {"/dev/ttyUSB0"})},
         {"1-1.2", "1-1.1"}},
        {"a path that no device's tty is",
         {adapter(0, "(null)", "/dev/ttyS0")},
         {device("1-1.1", "", {"/dev/ttyUSB0"})},
         {"-"}},
        {"a COM port (Windows) before the serial number, in any case",
         {adapter(0, "COM7", "SAME"), adapter(1, "com4", "SAME")},
         {device("1-1.1", "SAME", {"COM4"}), device("1-1.2", "SAME", {"COM7"})},
         {"1-1.2", "1-1.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<batch::Placed> placed = batch::placeAdapters(c.listed, c.devices, samePathHere);
        ASSERT_EQ(placed.size(), c.listed.size());
        for (std::size_t i = 0; i < placed.size(); ++i) EXPECT_EQ(placed[i].listed.index, c.listed[i].index);
        EXPECT_EQ(portsOf(placed), c.ports);
    }
}
