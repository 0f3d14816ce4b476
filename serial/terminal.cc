/*
 * Drives a serial port through termios on a non-blocking descriptor. Opening claims the terminal,
 * puts it into raw 8N1 at 9600 baud and hands out an object that owns the descriptor until it is
 * destroyed. The setters for rate, framing and flow control edit a copy of the remembered settings
 * and pass it through `apply`, which remembers only what the driver accepted. Reading and writing
 * try the transfer first and sleep in `poll` only when nothing moved, against a deadline fixed at
 * the start of the call.
 */
#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "system.h"

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// The milliseconds left until `deadline` for poll: -1 (no limit) when
// there is none, else at least 0.
int remaining(bool limited, Clock::time_point deadline) {
    // -1 is also what poll takes as "no limit", so callers pass the result straight on and compare
    // only with 0.
    if (!limited) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // Rounded up, so that a wait does not end a fraction early.
    return left > 0x7FFFFFFF - 1 ? 0x7FFFFFFF : static_cast<int>(left) + 1;
}

enum class Wait { Ready, TimedOut, Failed };

// Waits for `events` on `fd` at most `milliseconds` (-1: no limit). A
// hang-up or error of the device is a failure even beside the event: a
// hung-up terminal (an adapter unplugged) reports every event and reads
// as empty.
Wait waitFor(int fd, short events, int milliseconds) {
    pollfd wanted{fd, events, 0};
    for (;;) {
        const int ready = poll(&wanted, 1, milliseconds);
        // poll reports these three conditions although `events` does not ask for them.
        if (ready > 0) return (wanted.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? Wait::Failed : Wait::Ready;
        if (ready == 0) return Wait::TimedOut;
        if (errno != EINTR) return Wait::Failed;
    }
}

}  // namespace

FT_STATUS Terminal::open(const std::string& path, std::unique_ptr<Terminal>& opened) {
    // O_NOCTTY keeps the port from becoming the process's controlling terminal; O_NONBLOCK also
    // keeps the open from waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FT_DEVICE_NOT_OPENED;
    termios settings{};
    // A device that is no terminal has no settings. Then a lock that root
    // cannot pass by (a device that takes no locks goes without), and
    // TIOCEXCL for programs that take no lock.
    const bool terminal = tcgetattr(fd, &settings) == 0;
    // errno is looked at only after flock has failed; EWOULDBLOCK alone means that somebody else
    // has the lock.
    const bool held = terminal && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // No Terminal owns the descriptor yet, so this path closes it by hand.
    if (!terminal || held || ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return FT_DEVICE_NOT_OPENED;
    }
    cfmakeraw(&settings);
    // CLOCAL ignores the carrier line, and CREAD turns the receiver on.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    settings.c_cflag |= CS8;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    // From here the object owns `fd`, so the early return below closes it through the destructor.
    std::unique_ptr<Terminal> port(new Terminal(fd, path, settings));
    if (port->apply(settings, 9600) != FT_OK) return FT_DEVICE_NOT_OPENED;
    // Drops bytes that were queued before the new settings held.
    tcflush(fd, TCIOFLUSH);
    opened = std::move(port);
    return FT_OK;
}

Terminal::Terminal(int fd, std::string path, const termios& settings)
    : fd_(fd), path_(std::move(path)), settings_(settings) {}

Terminal::~Terminal() {
    // The exclusive flag belongs to the terminal, not to the descriptor, so it is cleared while
    // the descriptor can still reach it.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

// `settings_` and `baud_` change only on success and so describe the last accepted state, which is
// the fallback after a refusal. The caller gets the status of the first attempt, not of the
// fallback.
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
    // In termios a rate of zero (B0) means hanging up the line.
    if (baud == 0) return FT_INVALID_BAUD_RATE;
    return apply(settings_, baud);
}

FT_STATUS Terminal::setDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
    // Edits a copy, so a rejected argument returns with line and `settings_` untouched. Seven
    // bits, even parity, one stop bit ends as CS7 | PARENB with CSTOPB and PARODD clear.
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

FT_STATUS Terminal::setModemLine(int line, bool on) {
    // Both requests touch only the bits in `line`, so the other modem line keeps its state.
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return FT_OK;
    // A port without modem lines (a pseudo-terminal) has nothing to set.
    if (errno == ENOTTY || errno == EINVAL) return FT_OK;
    return FT_IO_ERROR;
}

void Terminal::setTimeouts(ULONG readMilliseconds, ULONG writeMilliseconds) {
    // Takes effect with the next read or write, since a call in progress has already computed its
    // deadline.
    readTimeout_ = readMilliseconds;
    writeTimeout_ = writeMilliseconds;
}

FT_STATUS Terminal::read(unsigned char* buffer, DWORD wanted, DWORD& got) {
    got = 0;
    const bool limited = readTimeout_ != 0;
    // One deadline covers the whole call, so arriving bytes do not extend it. If 10 bytes are
    // wanted and 4 come in time, the result is FT_OK with `got` at 4; callers must check the
    // count.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(readTimeout_);
    while (got < wanted) {
        // With VMIN and VTIME 0 an empty read gives 0, not EAGAIN.
        const ssize_t n = ::read(fd_, buffer + got, wanted - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FT_IO_ERROR;
        const int left = remaining(limited, deadline);
        if (left == 0) break;
        const Wait wait = waitFor(fd_, POLLIN, left);
        if (wait == Wait::TimedOut) break;
        if (wait == Wait::Failed) return FT_IO_ERROR;
    }
    return FT_OK;
}

FT_STATUS Terminal::write(const unsigned char* buffer, DWORD size, DWORD& sent) {
    sent = 0;
    const bool limited = writeTimeout_ != 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(writeTimeout_);
    while (sent < size) {
        // The driver may take only part: if 60 of 100 bytes go, the next round offers the 40 from
        // `buffer + 60`. Running out of time then is still FT_OK, with `sent` at 60.
        const ssize_t n = ::write(fd_, buffer + sent, size - sent);
        if (n > 0) {
            sent += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FT_IO_ERROR;
        const int left = remaining(limited, deadline);
        if (left == 0) break;
        const Wait wait = waitFor(fd_, POLLOUT, left);
        if (wait == Wait::TimedOut) break;
        if (wait == Wait::Failed) return FT_IO_ERROR;
    }
    return FT_OK;
}

FT_STATUS Terminal::purge(ULONG mask) {
    const bool rx = (mask & FT_PURGE_RX) != 0;
    const bool tx = (mask & FT_PURGE_TX) != 0;
    // Other bits in the mask are ignored; tcflush runs only if a queue was named.
    if (!rx && !tx) return FT_OK;
    const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    return tcflush(fd_, queue) == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS Terminal::setLatencyTimer(UCHAR milliseconds) {
    if (milliseconds < 2) return FT_INVALID_PARAMETER;
    return system::setLatency(fd_, path_, milliseconds);
}

}  // namespace serial
