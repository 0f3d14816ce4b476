// Linux: B constants up to 4,000,000 baud, termios2 for the rest, and the
// latency of ftdi_sio ports through sysfs or the low-latency flag.
#include "system.h"

#include "system-linux.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace serial {
namespace system {

bool setCustomRate(int fd, unsigned int baud);  // speed-linux-custom.cc

namespace {

struct Rate {
    ULONG baud;
    speed_t constant;
};

const Rate rates[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool constantFor(ULONG baud, speed_t& constant) {
    for (const Rate& rate : rates) {
        if (rate.baud == baud) {
            constant = rate.constant;
            return true;
        }
    }
    return false;
}

// The kernel's name of the tty behind `path` ("ttyUSB0"), links resolved.
std::string ttyName(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return std::string();
    const std::string full = resolved;
    return full.substr(full.rfind('/') + 1);
}

bool isFtdiPort(const std::string& sysfs, const std::string& tty) {
    const std::string link = sysfs + "/class/tty/" + tty + "/device/driver";
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    const std::string driver = target;
    return driver.substr(driver.rfind('/') + 1) == "ftdi_sio";
}

// "r+": a file that is not there is not made.
bool writeLatencyTimer(const std::string& sysfs, const std::string& tty, UCHAR milliseconds) {
    const std::string file = sysfs + "/class/tty/" + tty + "/device/latency_timer";
    std::FILE* timer = std::fopen(file.c_str(), "r+");
    if (timer == nullptr) return false;
    const bool written = std::fprintf(timer, "%u\n", static_cast<unsigned int>(milliseconds)) > 0;
    return std::fclose(timer) == 0 && written;
}

}  // namespace

FT_STATUS applyLine(int fd, termios settings, ULONG baud) {
    speed_t constant = B9600;
    const bool standard = constantFor(baud, constant);
    if (standard) {
        cfsetispeed(&settings, constant);
        cfsetospeed(&settings, constant);
    }
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return FT_IO_ERROR;
    if (!standard && !setCustomRate(fd, baud)) return FT_INVALID_BAUD_RATE;
    return FT_OK;
}

bool setStickParity(termios& settings, bool mark) {
    settings.c_cflag |= PARENB | CMSPAR;
    if (mark)
        settings.c_cflag |= PARODD;
    else
        settings.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    return true;
}

void clearStickParity(termios& settings) {
    settings.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
}

FT_STATUS setLatency(int fd, const std::string& path, UCHAR milliseconds) {
    return setLatencyUnder("/sys", fd, path, milliseconds);
}

FT_STATUS setLatencyUnder(const std::string& sysfs, int fd, const std::string& path, UCHAR milliseconds) {
    const std::string tty = ttyName(path);
    if (tty.empty() || !isFtdiPort(sysfs, tty)) return FT_NOT_SUPPORTED;
    if (writeLatencyTimer(sysfs, tty, milliseconds)) return FT_OK;
    // Not permitted to write it: the driver's low-latency mode sets 1 ms.
    serial_struct line {};
    if (ioctl(fd, TIOCGSERIAL, &line) != 0) return FT_NOT_SUPPORTED;
    line.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &line) != 0) return FT_NOT_SUPPORTED;
    return FT_OK;
}

}  // namespace system
}  // namespace serial
