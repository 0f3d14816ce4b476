// macOS: the terminal interface stops at 230,400 baud, so every rate goes
// through the IOSSIOSPEED call after the other settings. poll() does not
// work on devices there, so waits use select(). Other processes' open
// files come from libproc. The USB serial drivers offer no latency control
// the library could use, and the exclusive flag cannot be read.
#include "system.h"

#include "resolve.h"

#include <errno.h>
#include <libproc.h>
#include <sys/ioctl.h>
#include <sys/proc_info.h>
#include <sys/select.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

// The SDK's header where there is one; a build without the SDK (zig's
// cross build) makes the same request code from <sys/ioccom.h>.
#if __has_include(<IOKit/serial/ioss.h>)
#include <IOKit/serial/ioss.h>
#else
#include <sys/ioccom.h>
#define IOSSIOSPEED _IOW('T', 2, speed_t)
#endif
static_assert(IOSSIOSPEED == 0x80085402, "IOSSIOSPEED is _IOW('T', 2, speed_t)");

namespace serial {
namespace system {

namespace {

// Sets `settings` with a rate termios knows standing in, then the real
// rate with IOSSIOSPEED (a later tcsetattr would undo it, so every change
// of settings comes through here).
FT_STATUS setLine(int fd, termios settings, speed_t speed) {
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return FT_IO_ERROR;
    if (ioctl(fd, IOSSIOSPEED, &speed) != 0) return FT_INVALID_BAUD_RATE;
    return FT_OK;
}

// The vnode behind one descriptor of another process.
bool descriptorIs(pid_t pid, int fd, dev_t device) {
    vnode_fdinfowithpath info;
    std::memset(&info, 0, sizeof info);
    const int size = proc_pidfdinfo(pid, fd, PROC_PIDFDVNODEPATHINFO, &info, static_cast<int>(sizeof info));
    if (size != static_cast<int>(sizeof info)) return false;
    const vinfo_stat& file = info.pvip.vip_vi.vi_stat;
    return S_ISCHR(file.vst_mode) && static_cast<dev_t>(file.vst_rdev) == device;
}

bool processHas(pid_t pid, dev_t device, int except = -1) {
    const int needed = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (needed <= 0) return false;  // gone, or not ours to look into
    std::vector<proc_fdinfo> fds(static_cast<std::size_t>(needed) / sizeof(proc_fdinfo) + 16);
    const int size = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(), static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
    if (size <= 0) return false;
    const std::size_t count = static_cast<std::size_t>(size) / sizeof(proc_fdinfo);
    for (std::size_t i = 0; i < count && i < fds.size(); ++i)
        if (fds[i].proc_fdtype == PROX_FDTYPE_VNODE && fds[i].proc_fd != except &&
            descriptorIs(pid, fds[i].proc_fd, device))
            return true;
    return false;
}

}  // namespace

FT_STATUS applyLine(int fd, termios settings, ULONG baud) {
    return setLine(fd, settings, static_cast<speed_t>(baud));
}

// The driver's rate as termios reports it. Where it reports only the
// stand-in, it does not say.
ULONG rateOf(int fd, ULONG asked) {
    termios now {};
    if (tcgetattr(fd, &now) != 0) return 0;
    const speed_t reported = cfgetospeed(&now);
    if (reported == B9600 && asked != 9600) return 0;
    return static_cast<ULONG>(reported);
}

bool setStickParity(termios&, bool) {
    return false;
}

void clearStickParity(termios&) {}

bool hasStickParity(const termios&) {
    return false;
}

bool saveLine(int fd, SavedLine& saved) {
    static_assert(sizeof(termios) <= sizeof saved.bytes, "SavedLine holds a termios");
    termios line {};
    if (tcgetattr(fd, &line) != 0) return false;
    std::memcpy(saved.bytes, &line, sizeof line);
    return true;
}

void restoreLine(int fd, const SavedLine& saved) {
    termios line {};
    std::memcpy(&line, saved.bytes, sizeof line);
    setLine(fd, line, cfgetospeed(&line));
}

FT_STATUS setLatency(int, const std::string&, UCHAR, SavedLatency&) {
    return FT_NOT_SUPPORTED;
}

void restoreLatency(int, const std::string&, const SavedLatency&) {}

Wait waitOnce(int fd, bool forWriting, long long microseconds) {
    if (fd < 0 || fd >= FD_SETSIZE) return Wait::Failed;  // select() cannot watch it
    fd_set wanted;
    FD_ZERO(&wanted);
    FD_SET(fd, &wanted);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(fd, &failed);
    timeval left {};
    timeval* timeout = nullptr;
    if (microseconds >= 0) {
        left.tv_sec = static_cast<time_t>(microseconds / 1000000);
        left.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
        timeout = &left;
    }
    const int ready = select(fd + 1, forWriting ? nullptr : &wanted, forWriting ? &wanted : nullptr, &failed, timeout);
    if (ready > 0) return FD_ISSET(fd, &failed) ? Wait::Failed : Wait::Ready;
    if (ready == 0) return Wait::TimedOut;
    return errno == EINTR ? Wait::Interrupted : Wait::Failed;
}

bool exclusiveFlagSet(int) {
    return false;
}

pid_t otherProcessWith(dev_t device) {
    const int needed = proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
    if (needed <= 0) return 0;
    std::vector<pid_t> pids(static_cast<std::size_t>(needed) / sizeof(pid_t) + 64);
    const int size = proc_listpids(PROC_ALL_PIDS, 0, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    if (size <= 0) return 0;
    const pid_t self = getpid();
    const std::size_t count = static_cast<std::size_t>(size) / sizeof(pid_t);
    for (std::size_t i = 0; i < count && i < pids.size(); ++i)
        if (pids[i] > 0 && pids[i] != self && processHas(pids[i], device)) return pids[i];
    return 0;
}

bool thisProcessHas(dev_t device, int except) {
    return processHas(getpid(), device, except);
}

std::string processName(pid_t pid) {
    char name[2 * MAXCOMLEN + 1] = "";
    return proc_name(pid, name, sizeof name) > 0 ? std::string(name) : std::string();
}

// macOS has no list of flocks for programs to read.
pid_t flockHolder(dev_t, ino_t) {
    return 0;
}

// The controlling terminal's device from the process's BSD information.
bool controllingTerminal(dev_t& device) {
    proc_bsdinfo info;
    std::memset(&info, 0, sizeof info);
    if (proc_pidinfo(getpid(), PROC_PIDTBSDINFO, 0, &info, static_cast<int>(sizeof info)) != static_cast<int>(sizeof info))
        return false;
    if (info.e_tdev == static_cast<std::uint32_t>(NODEV)) return false;
    device = static_cast<dev_t>(info.e_tdev);
    return true;
}

// Whether a device is a terminal shows only when it is opened.
bool knownNotTerminal(dev_t, std::string&) {
    return false;
}

std::string joinGroupHint(const std::string& group) {
    return "sudo dseditgroup -o edit -a $USER -t user " + group + ", then log in again";
}

const char* const* lockFolders() {
    static const char* const folders[] = {"/var/spool/lock", "/var/lock", nullptr};
    return folders;
}

// The tty interface of macOS's drivers has no event character.
bool setEventCharacter(const std::string&, unsigned char, bool) {
    return false;
}

}  // namespace system
}  // namespace serial
