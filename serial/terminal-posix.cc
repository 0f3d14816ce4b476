// Terminal through the POSIX terminal interface (Linux, macOS): the checks
// and reasons of its refusals, the claim, the line as termios, and the
// deadline of reads and writes. The descriptor stays non-blocking: every
// read and write waits through system::waitOnce until its deadline.
#include "terminal.h"

#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;
using system::Wait;

// Waits until `fd` may be read (or written) or `deadline` has come (never,
// when `limited` is false). A signal that interrupts the wait neither
// shortens nor stretches it: the time left is counted again after it.
Wait waitUntil(int fd, bool forWriting, bool limited, Clock::time_point deadline) {
    for (;;) {
        long long left = -1;
        if (limited) {
            left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) return Wait::TimedOut;
        }
        const Wait wait = system::waitOnce(fd, forWriting, left);
        if (wait == Wait::Interrupted) continue;
        // Woken a little early: wait for the rest.
        if (wait == Wait::TimedOut && limited && Clock::now() < deadline) continue;
        if (wait == Wait::TimedOut && !limited) continue;
        return wait;
    }
}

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
    trace(path, "exists: a character device " + std::to_string(major(device)) + ":" +
                    std::to_string(minor(device)) + (real != path ? ", " + real : std::string()));
    if (ownTerminal(path, device, reason)) return FT_DEVICE_NOT_OPENED;
    trace(path, "not the program's own terminal, nor the console");
    std::string kind;
    if (system::knownNotTerminal(device, kind)) {
        reason = notATerminal(named, kind);
        return FT_DEVICE_NOT_OPENED;
    }
    trace(path, "not known to be other than a terminal");
    LockHolder holder;
    if (lockedByAnotherProcess(path, holder)) {
        reason = lockHeld(path, holder);
        return FT_DEVICE_NOT_OPENED;
    }
    trace(path, "no UUCP lock file of a live process");
    if (const pid_t other = system::otherProcessWith(device)) {
        reason = openElsewhere(path, other);
        return FT_DEVICE_NOT_OPENED;
    }
    trace(path, "no other process seen with it open");
    return FT_OK;
}

// A COM port number is Windows's.
FT_STATUS Terminal::comPortNumber(const std::string&, std::int32_t&) {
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
    trace(path, "opened");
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
    trace(path, "has terminal settings");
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
    trace(path, "exclusive flag (TIOCEXCL) not set, or not readable here");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        reason = flockHeld(path);
        return FT_DEVICE_NOT_OPENED;
    }
    trace(path, "flock taken, or the device takes none");
    LockHolder holder;
    if (!port->lock_.take(path, holder)) {
        reason = lockHeld(path, holder);
        return FT_DEVICE_NOT_OPENED;
    }
    trace(path, "UUCP lock file taken where its folder may be written");
    if (ioctl(fd, TIOCEXCL) != 0) {
        reason = path + ": its exclusive flag (TIOCEXCL) could not be set: " + errorText(errno);
        return FT_DEVICE_NOT_OPENED;
    }
    port->exclusive_ = true;
    trace(path, "exclusive flag (TIOCEXCL) set");
    // A program that opened the port while this one looked.
    if (!deviceOf(path, device)) {
        reason = path + ": no such device";
        return FT_DEVICE_NOT_OPENED;
    }
    if (const pid_t other = system::otherProcessWith(device)) {
        reason = openElsewhere(path, other);
        return FT_DEVICE_NOT_OPENED;
    }
    trace(path, "claimed: no other process has it open");

    // Claimed: what is found is saved before anything changes.
    port->lineSaved_ = system::saveLine(fd, port->savedLine_);
    port->modemLinesSaved_ = ioctl(fd, TIOCMGET, &port->savedModemLines_) == 0;
    trace(path, std::string("saved: the line") + (port->lineSaved_ ? "" : " (could not be read)") +
                    (port->modemLinesSaved_ ? ", the modem lines" : ", no modem lines"));

    termios settings = found;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    port->raw_ = settings;
    std::string refused;
    if (port->setLine(Line(), refused) != FT_OK) {
        reason = path + " did not take the settings of a port just opened (raw, 9600 baud 8N1)" +
                 (refused.empty() ? std::string() : ": " + refused);
        return FT_DEVICE_NOT_OPENED;
    }
    tcflush(fd, TCIOFLUSH);
    opened = std::move(port);
    return FT_OK;
}

Terminal::Terminal(int fd, std::string path) : path_(std::move(path)), fd_(fd) {}

// Back as found: the event character off (ftdi_sio never sets one), the
// latency, the line (HUPCL with it, as the port had
// it), the modem lines; then the exclusive flag, which only a claimed port
// has set. The lock file goes with lock_, the flock with the descriptor.
Terminal::~Terminal() {
    if (eventCharacterSet_) setEventCharacter(0, false);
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
    trace(path_, "closed, put back as found");
}

bool Terminal::settingsOf(const Line& line, termios& settings) const {
    settings = raw_;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    system::clearStickParity(settings);
    settings.c_cflag |= line.dataBits == 7 ? CS7 : CS8;
    if (line.stopBits == 2) settings.c_cflag |= CSTOPB;
    switch (line.parity) {
    case Parity::None: break;
    case Parity::Odd: settings.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: settings.c_cflag |= PARENB; break;
    case Parity::Mark:
    case Parity::Space:
        if (!system::setStickParity(settings, line.parity == Parity::Mark)) return false;
        break;
    }
    if (line.flow == Flow::RtsCts) settings.c_cflag |= CRTSCTS;
    return true;
}

Line Terminal::readBack() const {
    Line taken;
    taken.baud = system::rateOf(fd_, line_.baud);
    taken.latency = 0;  // the latency is not read back through the terminal
    termios now{};
    if (tcgetattr(fd_, &now) != 0) return taken;
    taken.dataBits = (now.c_cflag & CSIZE) == CS7 ? 7 : (now.c_cflag & CSIZE) == CS8 ? 8 : 0;
    taken.stopBits = (now.c_cflag & CSTOPB) != 0 ? 2 : 1;
    const bool odd = (now.c_cflag & PARODD) != 0;
    if ((now.c_cflag & PARENB) == 0)
        taken.parity = Parity::None;
    else if (system::hasStickParity(now))
        taken.parity = odd ? Parity::Mark : Parity::Space;
    else
        taken.parity = odd ? Parity::Odd : Parity::Even;
    taken.flow = (now.c_cflag & CRTSCTS) != 0 ? Flow::RtsCts : Flow::None;
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) == 0) {
        taken.dtr = (lines & TIOCM_DTR) != 0 ? Level::On : Level::Off;
        taken.rts = (lines & TIOCM_RTS) != 0 ? Level::On : Level::Off;
    }
    return taken;
}

// The termios of the line and its rate at once, then the modem lines and
// the latency where they change; on any refusal the line as it was.
FT_STATUS Terminal::setLine(const Line& wanted, std::string& refused) {
    refused.clear();
    termios settings{};
    if (!settingsOf(wanted, settings)) {
        refused = "this system has no mark or space parity";
        trace(path_, "refused " + describe(wanted) + ": " + refused);
        return FT_NOT_SUPPORTED;
    }
    trace(path_, "set " + describe(wanted));
    FT_STATUS status = system::applyLine(fd_, settings, wanted.baud);
    if (status == FT_IO_ERROR) refused = "the driver refused the settings: " + errorText(errno);
    if (status == FT_INVALID_BAUD_RATE) refused = "the driver refused " + std::to_string(wanted.baud) + " baud";
    for (const bool dtr : {true, false}) {
        const Level level = dtr ? wanted.dtr : wanted.rts;
        if (status != FT_OK || level == Level::AsFound || level == (dtr ? line_.dtr : line_.rts)) continue;
        int bit = dtr ? TIOCM_DTR : TIOCM_RTS;
        // A port without modem lines (a pseudo-terminal) has nothing to set.
        if (ioctl(fd_, level == Level::On ? TIOCMBIS : TIOCMBIC, &bit) != 0 && errno != ENOTTY && errno != EINVAL) {
            refused = std::string(dtr ? "DTR" : "RTS") + " could not be set: " + errorText(errno);
            status = FT_IO_ERROR;
        }
    }
    if (status == FT_OK && wanted.latency != line_.latency && wanted.latency != 0) {
        status = system::setLatency(fd_, path_, wanted.latency, savedLatency_);
        if (status != FT_OK) refused = "its latency cannot be set here (no ftdi_sio latency timer)";
    }
    if (status == FT_OK) {
        const Line taken = readBack();
        status = judge(wanted, taken, refused);
        trace(path_, "read back " + describe(taken) + (refused.empty() ? std::string() : ": " + refused));
        if (status != FT_OK) refused = "the driver set " + std::to_string(taken.baud) + " baud for " +
                                       std::to_string(wanted.baud);
    }
    if (status != FT_OK) {
        trace(path_, "refused: " + refused + "; back to " + describe(line_));
        termios before{};
        if (settingsOf(line_, before)) system::applyLine(fd_, before, line_.baud);
        return status;
    }
    line_ = wanted;
    return FT_OK;
}

void Terminal::setTimeouts(std::uint32_t readMilliseconds, std::uint32_t writeMilliseconds) {
    readTimeout_ = readMilliseconds;
    writeTimeout_ = writeMilliseconds;
}

FT_STATUS Terminal::read(unsigned char* buffer, std::uint32_t wanted, std::uint32_t& got) {
    got = 0;
    const bool limited = readTimeout_ != 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(readTimeout_);
    bool woken = false;
    while (got < wanted) {
        // With VMIN and VTIME 0 an empty read gives 0 (Linux) or EAGAIN.
        const ssize_t n = ::read(fd_, buffer + got, wanted - got);
        if (n > 0) {
            got += static_cast<std::uint32_t>(n);
            woken = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FT_IO_ERROR;
        // Readable, yet nothing to read: hung up (select() does not say so).
        if (n == 0 && woken) return FT_IO_ERROR;
        const Wait wait = waitUntil(fd_, false, limited, deadline);
        if (wait == Wait::TimedOut) break;
        if (wait == Wait::Failed) return FT_IO_ERROR;
        woken = true;
    }
    return FT_OK;
}

FT_STATUS Terminal::write(const unsigned char* buffer, std::uint32_t size, std::uint32_t& sent) {
    sent = 0;
    const bool limited = writeTimeout_ != 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(writeTimeout_);
    while (sent < size) {
        const ssize_t n = ::write(fd_, buffer + sent, size - sent);
        if (n > 0) {
            sent += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FT_IO_ERROR;
        const Wait wait = waitUntil(fd_, true, limited, deadline);
        if (wait == Wait::TimedOut) break;
        if (wait == Wait::Failed) return FT_IO_ERROR;
    }
    return FT_OK;
}

FT_STATUS Terminal::purge(std::uint32_t mask) {
    const bool rx = (mask & FT_PURGE_RX) != 0;
    const bool tx = (mask & FT_PURGE_TX) != 0;
    if (!rx && !tx) return FT_OK;
    const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    return tcflush(fd_, queue) == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS Terminal::setEventCharacter(std::uint8_t event, bool enabled) {
    if (!system::setEventCharacter(path_, event, enabled)) return FT_NOT_SUPPORTED;
    eventCharacterSet_ = enabled;
    return FT_OK;
}

}  // namespace serial
