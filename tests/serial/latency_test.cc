// The latency set-up of ftdi_sio ports, against a sysfs tree laid out in a
// test folder: which ports it touches and what it writes.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"
#include "system-linux.h"

namespace fs = std::filesystem;

namespace {

class FtdiLatency : public ProgramTest {
protected:
    // <root>/class/tty/<tty>/device/driver -> .../drivers/<driver>, and a
    // latency_timer file holding "16" when `timer`.
    void port(const std::string& tty, const std::string& driver, bool timer) const {
        const fs::path device = fs::path(pathOf("sys")) / "class" / "tty" / tty / "device";
        const fs::path drivers = fs::path(pathOf("sys")) / "bus" / "usb-serial" / "drivers" / driver;
        fs::create_directories(device);
        fs::create_directories(drivers);
        fs::create_directory_symlink(drivers, device / "driver");
        if (timer) std::ofstream(device / "latency_timer") << "16\n";
    }
    // The number written last: the file's first line (sysfs takes a write
    // whole; the plain file here keeps the tail of a longer value before).
    std::string timerOf(const std::string& tty) const {
        std::ifstream in(fs::path(pathOf("sys")) / "class" / "tty" / tty / "device" / "latency_timer");
        std::string line;
        std::getline(in, line);
        return line;
    }
    // A device file whose name is the tty's, as /dev/ttyUSB0 is.
    std::string device(const std::string& tty) const { return writeFile(tty, {}); }
};

}  // namespace

// Each port's timer is written, and put back as found by the restore.
TEST_F(FtdiLatency, WritesTheTimerOfFtdiPortsOnly) {
    port("ttyUSB0", "ftdi_sio", true);
    port("ttyUSB1", "cp210x", true);
    port("ttyUSB2", "ftdi_sio", false);
    const std::string sysfs = pathOf("sys");
    const int fd = open("/dev/null", O_RDWR);  // no serial ioctls: no low-latency mode to fall back on
    serial::system::SavedLatency saved;

    EXPECT_EQ(serial::system::setLatencyUnder(sysfs, fd, device("ttyUSB0"), 2, saved), FT_OK);
    EXPECT_EQ(timerOf("ttyUSB0"), "2");
    EXPECT_EQ(saved.kind, serial::system::SavedLatency::Kind::Timer);
    EXPECT_EQ(saved.timer, 16u);
    EXPECT_EQ(serial::system::setLatencyUnder(sysfs, fd, device("ttyUSB1"), 2, saved), FT_NOT_SUPPORTED);
    EXPECT_EQ(timerOf("ttyUSB1"), "16");
    // No timer to write, and the fallback refused: nothing made.
    EXPECT_EQ(serial::system::setLatencyUnder(sysfs, fd, device("ttyUSB2"), 2, saved), FT_NOT_SUPPORTED);
    EXPECT_FALSE(fs::exists(fs::path(sysfs) / "class" / "tty" / "ttyUSB2" / "device" / "latency_timer"));
    // Not in sysfs at all, or not there.
    EXPECT_EQ(serial::system::setLatencyUnder(sysfs, fd, device("ttyACM0"), 2, saved), FT_NOT_SUPPORTED);
    EXPECT_EQ(serial::system::setLatencyUnder(sysfs, fd, pathOf("missing"), 2, saved), FT_NOT_SUPPORTED);

    // A link to the device counts by its target's name.
    const std::string link = pathOf("ftdi-adapter");
    fs::create_symlink(device("ttyUSB0"), link);
    EXPECT_EQ(serial::system::setLatencyUnder(sysfs, fd, link, 5, saved), FT_OK);
    EXPECT_EQ(timerOf("ttyUSB0"), "5");
    // The first value found is the one put back.
    EXPECT_EQ(saved.timer, 16u);
    serial::system::restoreLatencyUnder(sysfs, fd, link, saved);
    EXPECT_EQ(timerOf("ttyUSB0"), "16");
    close(fd);
}
