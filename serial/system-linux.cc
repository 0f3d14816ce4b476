// Linux: B constants up to 4,000,000 baud, termios2 for the rest and for
// the rate a driver really set, CMSPAR for mark and space parity, the latency of ftdi_sio ports through sysfs
// or the low-latency flag, poll, TIOCGEXCL, other processes' open files,
// names and flocks through /proc, the controlling terminal, and a device's
// class through sysfs.
#include "system.h"

#include "resolve.h"

#include "system-linux.h"

#include <dirent.h>
#include <errno.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace serial {
namespace system {

// speed-linux-custom.cc
bool setCustomRate(int fd, unsigned int baud);
bool readRate(int fd, unsigned int& baud);
bool saveRaw(int fd, unsigned char* bytes, std::size_t size);
void restoreRaw(int fd, const unsigned char* bytes);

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

std::string timerFile(const std::string& sysfs, const std::string& tty) {
    return sysfs + "/class/tty/" + tty + "/device/latency_timer";
}

bool readLatencyTimer(const std::string& file, unsigned int& milliseconds) {
    std::FILE* timer = std::fopen(file.c_str(), "r");
    if (timer == nullptr) return false;
    const bool read = std::fscanf(timer, "%u", &milliseconds) == 1;
    std::fclose(timer);
    return read;
}

// "r+": a file that is not there is not made.
bool writeLatencyTimer(const std::string& file, unsigned int milliseconds) {
    std::FILE* timer = std::fopen(file.c_str(), "r+");
    if (timer == nullptr) return false;
    const bool written = std::fprintf(timer, "%u\n", milliseconds) > 0;
    return std::fclose(timer) == 0 && written;
}

bool setLowLatency(int fd, bool on) {
    serial_struct line {};
    if (ioctl(fd, TIOCGSERIAL, &line) != 0) return false;
    if (on)
        line.flags |= ASYNC_LOW_LATENCY;
    else
        line.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
    return ioctl(fd, TIOCSSERIAL, &line) == 0;
}

bool isNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// Whether one of the descriptors in /proc/<pid>/fd, other than `except`,
// is the device.
bool processHas(const std::string& pid, dev_t device, int except = -1) {
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) return false;  // gone, or not ours to look into
    const std::string skipped = std::to_string(except);
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        if (!isNumber(entry->d_name) || skipped == entry->d_name) continue;
        // stat follows the link to the open file without opening it.
        struct stat file {};
        if (stat((folder + "/" + entry->d_name).c_str(), &file) == 0 && S_ISCHR(file.st_mode) &&
            file.st_rdev == device) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

// A device number as the kernel hands it to programs in tty_nr: the
// minor's low byte, the major, then the minor's other bits.
dev_t decodedDevice(unsigned long long code) {
    return makedev(static_cast<unsigned int>((code >> 8) & 0xfff),
                   static_cast<unsigned int>((code & 0xff) | ((code >> 12) & 0xfff00)));
}

// The first line of a small file, without its line end; empty when it
// cannot be read.
std::string firstLine(const std::string& file) {
    std::FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr) return std::string();
    char line[512] = "";
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    if (!read) return std::string();
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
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
    if (!standard && !setCustomRate(fd, static_cast<unsigned int>(baud))) return FT_INVALID_BAUD_RATE;
    return FT_OK;
}

ULONG rateOf(int fd, ULONG) {
    unsigned int taken = 0;
    return readRate(fd, taken) ? taken : 0;
}

// The last byte of a SavedLine says what the rest holds: a termios2 (the
// rates as numbers), or, where termios2 cannot be had, a termios.
namespace {
const std::size_t kindByte = sizeof(SavedLine::bytes) - 1;
const unsigned char savedTermios2 = 2;
const unsigned char savedTermios = 1;
}  // namespace

bool saveLine(int fd, SavedLine& saved) {
    if (saveRaw(fd, saved.bytes, kindByte)) {
        saved.bytes[kindByte] = savedTermios2;
        return true;
    }
    static_assert(sizeof(termios) <= kindByte, "SavedLine holds a termios");
    termios line{};
    if (tcgetattr(fd, &line) != 0) return false;
    std::memcpy(saved.bytes, &line, sizeof line);
    saved.bytes[kindByte] = savedTermios;
    return true;
}

void restoreLine(int fd, const SavedLine& saved) {
    if (saved.bytes[kindByte] == savedTermios2) {
        restoreRaw(fd, saved.bytes);
    } else if (saved.bytes[kindByte] == savedTermios) {
        termios line{};
        std::memcpy(&line, saved.bytes, sizeof line);
        tcsetattr(fd, TCSANOW, &line);
    }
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

bool hasStickParity(const termios& settings) {
    return (settings.c_cflag & CMSPAR) != 0;
}

FT_STATUS setLatency(int fd, const std::string& path, UCHAR milliseconds, SavedLatency& saved) {
    return setLatencyUnder("/sys", fd, path, milliseconds, saved);
}

void restoreLatency(int fd, const std::string& path, const SavedLatency& saved) {
    restoreLatencyUnder("/sys", fd, path, saved);
}

FT_STATUS setLatencyUnder(const std::string& sysfs, int fd, const std::string& path, UCHAR milliseconds,
                          SavedLatency& saved) {
    const std::string tty = ttyName(path);
    if (tty.empty() || !isFtdiPort(sysfs, tty)) return FT_NOT_SUPPORTED;
    const std::string file = timerFile(sysfs, tty);
    unsigned int before = 0;
    const bool known = readLatencyTimer(file, before);
    if (writeLatencyTimer(file, milliseconds)) {
        if (saved.kind == SavedLatency::Kind::Nothing && known) {
            saved.kind = SavedLatency::Kind::Timer;
            saved.timer = before;
        }
        return FT_OK;
    }
    // Not permitted to write it: the driver's low-latency mode sets 1 ms.
    serial_struct line {};
    if (ioctl(fd, TIOCGSERIAL, &line) != 0) return FT_NOT_SUPPORTED;
    if ((line.flags & ASYNC_LOW_LATENCY) != 0) return FT_OK;  // already so: nothing to undo
    if (!setLowLatency(fd, true)) return FT_NOT_SUPPORTED;
    if (saved.kind == SavedLatency::Kind::Nothing) saved.kind = SavedLatency::Kind::LowLatency;
    return FT_OK;
}

void restoreLatencyUnder(const std::string& sysfs, int fd, const std::string& path, const SavedLatency& saved) {
    if (saved.kind == SavedLatency::Kind::Timer) {
        const std::string tty = ttyName(path);
        if (!tty.empty()) writeLatencyTimer(timerFile(sysfs, tty), saved.timer);
    } else if (saved.kind == SavedLatency::Kind::LowLatency) {
        setLowLatency(fd, false);
    }
}

Wait waitOnce(int fd, bool forWriting, long long microseconds) {
    pollfd wanted{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    // Rounded up, so that a wait does not end a fraction early.
    const long long rounded = microseconds < 0 ? -1 : (microseconds + 999) / 1000;
    const int milliseconds = rounded > INT_MAX ? INT_MAX : static_cast<int>(rounded);
    const int ready = poll(&wanted, 1, milliseconds);
    // A hung-up terminal (an adapter unplugged) reports every event and
    // reads as empty.
    if (ready > 0) return (wanted.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? Wait::Failed : Wait::Ready;
    if (ready == 0) return Wait::TimedOut;
    return errno == EINTR ? Wait::Interrupted : Wait::Failed;
}

bool exclusiveFlagSet(int fd) {
    int set = 0;
    return ioctl(fd, TIOCGEXCL, &set) == 0 && set != 0;
}

pid_t otherProcessWith(dev_t device) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return 0;
    const std::string self = std::to_string(getpid());
    pid_t found = 0;
    while (const dirent* entry = readdir(processes)) {
        if (!isNumber(entry->d_name) || self == entry->d_name) continue;
        if (processHas(entry->d_name, device)) {
            found = static_cast<pid_t>(std::atol(entry->d_name));
            break;
        }
    }
    closedir(processes);
    return found;
}

bool thisProcessHas(dev_t device, int except) {
    return processHas("self", device, except);
}

std::string processName(pid_t pid) {
    return firstLine("/proc/" + std::to_string(pid) + "/comm");
}

// /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF", the file as
// the major and minor number (hex) of its file system and its inode.
pid_t flockHolder(dev_t fileSystem, ino_t inode) {
    std::FILE* locks = std::fopen("/proc/locks", "r");
    if (locks == nullptr) return 0;
    pid_t found = 0;
    char line[256];
    while (found == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = "";
        int pid = 0;
        unsigned int major = 0, minor = 0;
        unsigned long long number = 0;
        if (std::sscanf(line, "%*[^:]: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &major, &minor, &number) != 5) continue;
        if (std::strcmp(kind, "FLOCK") == 0 && pid > 0 && makedev(major, minor) == fileSystem &&
            number == static_cast<unsigned long long>(inode))
            found = static_cast<pid_t>(pid);
    }
    std::fclose(locks);
    return found;
}

// Field 7 of the process's stat file, tty_nr (the fields before it have
// no spaces, but for the command name in parentheses). Read, not asked of
// /dev/tty, which would open a device. /proc/thread-self/stat holds the
// same for every thread; it is read first because qemu's user mode makes
// /proc/self/stat up, with a tty_nr of 0.
bool controllingTerminal(dev_t& device) {
    std::string stat = firstLine("/proc/thread-self/stat");
    if (stat.empty()) stat = firstLine("/proc/self/stat");
    const std::size_t close = stat.rfind(')');
    long long number = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %lld", &number) != 1 || number == 0)
        return false;
    device = decodedDevice(static_cast<unsigned long long>(number));
    return true;
}

// /sys/dev/char/<major>:<minor>/subsystem links to the device's class;
// a device without such an entry (a pseudo-terminal slave) is not known.
bool knownNotTerminal(dev_t device, std::string& kind) {
    const std::string link =
        "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    const std::string subsystem = target;
    kind = subsystem.substr(subsystem.rfind('/') + 1);
    return kind != "tty";
}

std::string joinGroupHint(const std::string& group) {
    return "sudo usermod -aG " + group + " $USER, then log in again";
}

const char* const* lockFolders() {
    static const char* const folders[] = {"/run/lock", "/var/lock", nullptr};
    return folders;
}

}  // namespace system
}  // namespace serial
