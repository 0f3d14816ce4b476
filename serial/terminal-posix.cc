// A port through the POSIX terminal interface (Linux, macOS). The
// descriptor stays non-blocking: every read and write waits through
// system::waitFor, bounded by the time-outs.
#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace serial {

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

}  // namespace

FT_STATUS Terminal::checkFree(const std::string& path) {
    dev_t device = 0;
    if (!deviceOf(path, device)) return FT_DEVICE_NOT_OPENED;
    if (lockedByAnotherProcess(path) || system::openInAnotherProcess(device)) return FT_DEVICE_NOT_OPENED;
    return FT_OK;
}

// A COM port number is Windows's.
FT_STATUS Terminal::comPortNumber(const std::string&, LONG&) {
    return FT_NOT_SUPPORTED;
}

FT_STATUS Terminal::open(const std::string& path, std::unique_ptr<Terminal>& opened) {
    // What shows without opening the device comes first, so that a port
    // seen held is never opened at all.
    if (checkFree(path) != FT_OK) return FT_DEVICE_NOT_OPENED;
    // Another program's TIOCEXCL keeps all but root out (EBUSY).
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FT_DEVICE_NOT_OPENED;
    std::unique_ptr<Terminal> port(new Terminal(fd, path));
    // A device that is no terminal has no settings. Then the signs that
    // need the descriptor: the exclusive flag (which root passes by), and
    // an advisory lock (which also keeps a second root program out; a
    // device that takes no locks goes without). Until the port is claimed,
    // the destructor has nothing to put back.
    termios found{};
    if (tcgetattr(fd, &found) != 0 || system::exclusiveFlagSet(fd)) return FT_DEVICE_NOT_OPENED;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return FT_DEVICE_NOT_OPENED;
    if (!port->lock_.take(path)) return FT_DEVICE_NOT_OPENED;
    if (ioctl(fd, TIOCEXCL) != 0) return FT_DEVICE_NOT_OPENED;
    port->exclusive_ = true;
    // A program that opened the port while this one looked.
    dev_t device = 0;
    if (!deviceOf(path, device) || system::openInAnotherProcess(device)) return FT_DEVICE_NOT_OPENED;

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
    if (port->apply(settings, 9600) != FT_OK) return FT_DEVICE_NOT_OPENED;
    tcflush(fd, TCIOFLUSH);
    opened = std::move(port);
    return FT_OK;
}

Terminal::Terminal(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

// Back as found: the latency, the line (HUPCL with it, as the port had
// it), the modem lines; then the exclusive flag, which only a claimed port
// has set. The lock file goes with lock_, the flock with the descriptor.
Terminal::~Terminal() {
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

}  // namespace serial
