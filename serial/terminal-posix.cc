// A port through the POSIX terminal interface (Linux, macOS). The
// descriptor stays non-blocking: every read and write waits through
// system::waitFor, bounded by the time-outs.
#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace serial {

#ifdef __linux__
namespace usb {
bool setEventCharacter(const std::string& tty, unsigned char event, bool enabled);  // usb-event-linux.cc
}
#endif

namespace {

using system::Clock;
using system::Wait;

// The device behind `path`, without opening it: false when it is missing
// or no character device.
bool deviceOf(const std::string& path, dev_t& device) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0 || !S_ISCHR(file.st_mode)) return false;
    device = file.st_rdev;
    return true;
}

// The system's text for an errno value, lower-case as the reasons are.
std::string errorText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// "process 1234 (minicom)", with the name where it can be read.
std::string processText(pid_t pid) {
    const std::string name = system::processName(pid);
    return "process " + std::to_string(pid) + (name.empty() ? std::string() : " (" + name + ")");
}

std::string resolved(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// What a file that is no character device is, for its refusal.
std::string kindOf(const struct stat& file) {
    if (S_ISREG(file.st_mode)) return "a regular file";
    if (S_ISDIR(file.st_mode)) return "a directory";
    if (S_ISFIFO(file.st_mode)) return "a FIFO";
    if (S_ISSOCK(file.st_mode)) return "a socket";
    if (S_ISBLK(file.st_mode)) return "a block device";
    return "no device";
}

std::string notATerminal(const std::string& path, const std::string& kind = std::string()) {
    return path + " is not a serial port (a character device without a terminal" +
           (kind.empty() ? std::string() : ", of the kernel's \"" + kind + "\" class") + ")";
}

// The program's own terminal, whatever the name it is given by (a link,
// /dev/stdin, /proc/self/fd/0): /dev/tty, the console, the controlling
// terminal, the terminal of a standard descriptor. Compared by device
// number; /dev/tty and /dev/console have numbers of their own, which
// stand for the terminal they lead to.
bool ownTerminal(const std::string& path, dev_t device, std::string& reason) {
    const std::string real = resolved(path);
    const auto refuse = [&](const std::string& what) {
        std::string told = what;
        if (real != path && what.find(real) == std::string::npos) told += (told.empty() ? "" : ", ") + real;
        reason = path + " is the program's own terminal" + (told.empty() ? std::string() : " (" + told + ")") +
                 ", not a serial port";
        return true;
    };
    struct stat special {};
    if (stat("/dev/tty", &special) == 0 && S_ISCHR(special.st_mode) && special.st_rdev == device) return refuse("");
    if (stat("/dev/console", &special) == 0 && S_ISCHR(special.st_mode) && special.st_rdev == device) {
        reason = path + " is the system console" + (real != path ? " (" + real + ")" : std::string()) +
                 ", not a serial port";
        return true;
    }
    dev_t controlling = 0;
    if (system::controllingTerminal(controlling) && controlling == device) return refuse("its controlling terminal");
    const char* const names[] = {"standard input", "standard output", "standard error"};
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat standard {};
        if (fstat(fd, &standard) == 0 && S_ISCHR(standard.st_mode) && standard.st_rdev == device && isatty(fd))
            return refuse(std::string("its ") + names[fd]);
    }
    return false;
}

bool inGroup(gid_t group) {
    if (getegid() == group) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

std::string groupName(gid_t gid) {
    group entry {};
    group* found = nullptr;
    char buffer[4096];
    if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->gr_name;
    return std::to_string(gid);
}

std::string userName(uid_t uid) {
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string(uid);
}

// Why the device did not let this user open it: the group that may, and
// whether this user is in it.
std::string permissionDenied(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return "permission denied on " + path;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned int>(file.st_mode & 07777));
    const std::string group = groupName(file.st_gid);
    const bool groupMay = (file.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (inGroup(file.st_gid))
        return "permission denied on " + path + ", although you are in its group " + group +
               (groupMay ? std::string() : ": its mode " + std::string(mode) + " lets the group neither read nor write it");
    if (groupMay)
        return "permission denied on " + path + ": it belongs to group " + group + ", which you are not in (" +
               system::joinGroupHint(group) + ")";
    return "permission denied on " + path + ": it belongs to user " + userName(file.st_uid) + " and group " + group +
           ", and its mode " + mode + " lets no one else read and write it";
}

// An flock that another descriptor holds: whose, where the system says.
std::string flockHeld(const std::string& path) {
    struct stat file {};
    const pid_t holder = stat(path.c_str(), &file) == 0 ? system::flockHolder(file.st_dev, file.st_ino) : 0;
    if (holder == getpid()) return path + " is open in this program already (another open of it holds its flock)";
    if (holder > 0) return path + " is locked (flock) by " + processText(holder);
    return path + " is locked (flock) by another open of it";
}

std::string lockHeld(const std::string& path, const LockHolder& holder) {
    return path + " is locked: " + holder.file + " is held by " + processText(holder.pid);
}

std::string openElsewhere(const std::string& path, pid_t pid) {
    return path + " is open in another program: " + processText(pid);
}

}  // namespace

FT_STATUS Terminal::checkFree(const std::string& path, std::string& reason) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) {
        const int error = errno;
        reason = error == ENOENT || error == ENOTDIR ? path + ": no such device" : path + ": " + errorText(error);
        return FT_DEVICE_NOT_OPENED;
    }
    // A link named by what it leads to as well.
    const std::string real = resolved(path);
    const std::string named = real != path ? path + " (" + real + ")" : path;
    if (!S_ISCHR(file.st_mode)) {
        reason = named + " is " + kindOf(file) + ", not a serial port";
        return FT_DEVICE_NOT_OPENED;
    }
    const dev_t device = file.st_rdev;
    if (ownTerminal(path, device, reason)) return FT_DEVICE_NOT_OPENED;
    std::string kind;
    if (system::knownNotTerminal(device, kind)) {
        reason = notATerminal(named, kind);
        return FT_DEVICE_NOT_OPENED;
    }
    LockHolder holder;
    if (lockedByAnotherProcess(path, holder)) {
        reason = lockHeld(path, holder);
        return FT_DEVICE_NOT_OPENED;
    }
    if (const pid_t other = system::otherProcessWith(device)) {
        reason = openElsewhere(path, other);
        return FT_DEVICE_NOT_OPENED;
    }
    return FT_OK;
}

// A COM port number is Windows's.
FT_STATUS Terminal::comPortNumber(const std::string&, LONG&) {
    return FT_NOT_SUPPORTED;
}

FT_STATUS Terminal::open(const std::string& path, std::unique_ptr<Terminal>& opened, std::string& reason) {
    // What shows without opening the device comes first, so that a port
    // seen held is never opened at all.
    if (checkFree(path, reason) != FT_OK) return FT_DEVICE_NOT_OPENED;
    // Another program's TIOCEXCL keeps all but root out (EBUSY).
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            reason = permissionDenied(path);
        else if (error == EBUSY)
            reason = path + " is in exclusive use (its TIOCEXCL flag is set), yet no process of yours has it open: "
                            "another user's program holds it, or a program that was killed left the flag set "
                            "(unplug the adapter and plug it in again; root may open it anyway)";
        else if (error == ENOENT)
            reason = path + ": no such device";
        else
            reason = path + " did not open: " + errorText(error);
        return FT_DEVICE_NOT_OPENED;
    }
    std::unique_ptr<Terminal> port(new Terminal(fd, path));
    // A device that is no terminal has no settings. Then the signs that
    // need the descriptor: the exclusive flag (which root passes by), and
    // an advisory lock (which also keeps a second root program out; a
    // device that takes no locks goes without). Until the port is claimed,
    // the destructor has nothing to put back.
    termios found{};
    if (tcgetattr(fd, &found) != 0) {
        reason = notATerminal(path);
        return FT_DEVICE_NOT_OPENED;
    }
    dev_t device = 0;
    if (system::exclusiveFlagSet(fd)) {
        // No other process was seen with it (checkFree): this one, or none.
        if (deviceOf(path, device) && system::thisProcessHas(device, fd))
            reason = path + " is in exclusive use (TIOCEXCL) by another open of it in this program";
        else
            reason = path + " has its exclusive flag (TIOCEXCL) set, but no process has it open: a program that "
                            "was killed left it set (clear it with TIOCNXCL, or unplug the adapter and plug it "
                            "in again; this library clears no flag that it did not set)";
        return FT_DEVICE_NOT_OPENED;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        reason = flockHeld(path);
        return FT_DEVICE_NOT_OPENED;
    }
    LockHolder holder;
    if (!port->lock_.take(path, holder)) {
        reason = lockHeld(path, holder);
        return FT_DEVICE_NOT_OPENED;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        reason = path + ": its exclusive flag (TIOCEXCL) could not be set: " + errorText(errno);
        return FT_DEVICE_NOT_OPENED;
    }
    port->exclusive_ = true;
    // A program that opened the port while this one looked.
    if (!deviceOf(path, device)) {
        reason = path + ": no such device";
        return FT_DEVICE_NOT_OPENED;
    }
    if (const pid_t other = system::otherProcessWith(device)) {
        reason = openElsewhere(path, other);
        return FT_DEVICE_NOT_OPENED;
    }

    // Claimed: what is found is saved before anything changes.
    port->lineSaved_ = system::saveLine(fd, port->savedLine_);
    port->modemLinesSaved_ = ioctl(fd, TIOCMGET, &port->savedModemLines_) == 0;

    termios settings = found;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    settings.c_cflag |= CS8;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    port->settings_ = settings;
    if (port->apply(settings, 9600) != FT_OK) {
        reason = path + " did not take the settings of a port just opened (raw, 9600 baud 8N1)";
        return FT_DEVICE_NOT_OPENED;
    }
    tcflush(fd, TCIOFLUSH);
    opened = std::move(port);
    return FT_OK;
}

Terminal::Terminal(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

// Back as found: the event character off (ftdi_sio never sets one), the
// latency, the line (HUPCL with it, as the port had
// it), the modem lines; then the exclusive flag, which only a claimed port
// has set. The lock file goes with lock_, the flock with the descriptor.
Terminal::~Terminal() {
#ifdef __linux__
    if (eventCharacterSet_) setEventCharacter(0, false);
#endif
    system::restoreLatency(fd_, path_, savedLatency_);
    if (lineSaved_) system::restoreLine(fd_, savedLine_);
    if (modemLinesSaved_) {
        int up = savedModemLines_ & (TIOCM_DTR | TIOCM_RTS);
        int down = ~savedModemLines_ & (TIOCM_DTR | TIOCM_RTS);
        if (up != 0) ioctl(fd_, TIOCMBIS, &up);
        if (down != 0) ioctl(fd_, TIOCMBIC, &down);
    }
    if (exclusive_) ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

FT_STATUS Terminal::apply(const termios& settings, ULONG baud) {
    const FT_STATUS status = system::applyLine(fd_, settings, baud);
    if (status == FT_OK) {
        settings_ = settings;
        baud_ = baud;
    } else {
        // Back to what was set before.
        system::applyLine(fd_, settings_, baud_);
    }
    return status;
}

FT_STATUS Terminal::setBaudRate(ULONG baud) {
    if (baud == 0) return FT_INVALID_BAUD_RATE;
    return apply(settings_, baud);
}

FT_STATUS Terminal::setDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
    termios settings = settings_;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
    system::clearStickParity(settings);
    if (wordLength == FT_BITS_8)
        settings.c_cflag |= CS8;
    else if (wordLength == FT_BITS_7)
        settings.c_cflag |= CS7;
    else
        return FT_INVALID_PARAMETER;
    if (stopBits == FT_STOP_BITS_2)
        settings.c_cflag |= CSTOPB;
    else if (stopBits != FT_STOP_BITS_1)
        return FT_INVALID_PARAMETER;
    switch (parity) {
    case FT_PARITY_NONE: break;
    case FT_PARITY_ODD: settings.c_cflag |= PARENB | PARODD; break;
    case FT_PARITY_EVEN: settings.c_cflag |= PARENB; break;
    case FT_PARITY_MARK:
    case FT_PARITY_SPACE:
        if (!system::setStickParity(settings, parity == FT_PARITY_MARK)) return FT_NOT_SUPPORTED;
        break;
    default: return FT_INVALID_PARAMETER;
    }
    return apply(settings, baud_);
}

FT_STATUS Terminal::setFlowControl(USHORT flowControl) {
    termios settings = settings_;
    if (flowControl == FT_FLOW_NONE)
        settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    else if (flowControl == FT_FLOW_RTS_CTS)
        settings.c_cflag |= CRTSCTS;
    else
        return FT_NOT_SUPPORTED;
    return apply(settings, baud_);
}

FT_STATUS Terminal::setModemLine(bool dtr, bool on) {
    int line = dtr ? TIOCM_DTR : TIOCM_RTS;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return FT_OK;
    // A port without modem lines (a pseudo-terminal) has nothing to set.
    if (errno == ENOTTY || errno == EINVAL) return FT_OK;
    return FT_IO_ERROR;
}

void Terminal::setTimeouts(ULONG readMilliseconds, ULONG writeMilliseconds) {
    readTimeout_ = readMilliseconds;
    writeTimeout_ = writeMilliseconds;
}

FT_STATUS Terminal::read(unsigned char* buffer, DWORD wanted, DWORD& got) {
    got = 0;
    const bool limited = readTimeout_ != 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(readTimeout_);
    bool woken = false;
    while (got < wanted) {
        // With VMIN and VTIME 0 an empty read gives 0 (Linux) or EAGAIN.
        const ssize_t n = ::read(fd_, buffer + got, wanted - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            woken = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FT_IO_ERROR;
        // Readable, yet nothing to read: hung up (select() does not say so).
        if (n == 0 && woken) return FT_IO_ERROR;
        const Wait wait = system::waitFor(fd_, false, limited, deadline);
        if (wait == Wait::TimedOut) break;
        if (wait == Wait::Failed) return FT_IO_ERROR;
        woken = true;
    }
    return FT_OK;
}

FT_STATUS Terminal::write(const unsigned char* buffer, DWORD size, DWORD& sent) {
    sent = 0;
    const bool limited = writeTimeout_ != 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(writeTimeout_);
    while (sent < size) {
        const ssize_t n = ::write(fd_, buffer + sent, size - sent);
        if (n > 0) {
            sent += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FT_IO_ERROR;
        const Wait wait = system::waitFor(fd_, true, limited, deadline);
        if (wait == Wait::TimedOut) break;
        if (wait == Wait::Failed) return FT_IO_ERROR;
    }
    return FT_OK;
}

FT_STATUS Terminal::purge(ULONG mask) {
    const bool rx = (mask & FT_PURGE_RX) != 0;
    const bool tx = (mask & FT_PURGE_TX) != 0;
    if (!rx && !tx) return FT_OK;
    const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    return tcflush(fd_, queue) == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS Terminal::setLatencyTimer(UCHAR milliseconds) {
    if (milliseconds < 2) return FT_INVALID_PARAMETER;
    return system::setLatency(fd_, path_, milliseconds, savedLatency_);
}

#ifdef __linux__
FT_STATUS Terminal::setEventCharacter(UCHAR event, bool enabled) {
    if (!usb::setEventCharacter(path_, event, enabled)) return FT_NOT_SUPPORTED;
    eventCharacterSet_ = enabled;
    return FT_OK;
}
#endif

}  // namespace serial
