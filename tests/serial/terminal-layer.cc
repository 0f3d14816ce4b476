// The kernel's own termios declarations (<asm/termbits.h>), which carry
// termios2 as well; <termios.h> would clash with them.
#include "terminal-layer.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Finds by experiment which line settings reach a pseudo-terminal, and reads back a terminal's
// speed. The probe sets the slave and reads the rate and parity from the master, so a call that
// succeeds but loses a setting does not count. A step that fails leaves the flags depending on it
// at their default of false.
TerminalLayer probe() {
    TerminalLayer layer;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return layer;
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    termios line {};
    if (slave >= 0 && ioctl(slave, TCGETS, &line) == 0) {
        // The rate is a code in a bit field, so the old code has to be cleared before B1000000 is
        // ORed in; otherwise the two would mix into another rate.
        line.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
        line.c_cflag |= B1000000 | PARENB | CMSPAR;
        termios seen {};
        if (ioctl(slave, TCSETS, &line) == 0 && ioctl(master, TCGETS, &seen) == 0) {
            layer.highRates = (seen.c_cflag & CBAUD) == B1000000;
            layer.stickParity = (seen.c_cflag & CMSPAR) != 0;
        }
        termios2 custom {};
        layer.customRates = ioctl(slave, TCGETS2, &custom) == 0;
        int exclusive = 0;
        layer.exclusiveFlag = ioctl(slave, TIOCEXCL) == 0 && ioctl(slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    }
    if (slave >= 0) close(slave);
    close(master);
    return layer;
}

}  // namespace

const TerminalLayer& terminalLayer() {
    // Probed at the first call; later callers share that one result.
    static const TerminalLayer layer = probe();
    return layer;
}

unsigned int terminalRate(int fd) {
    termios2 custom {};
    if (ioctl(fd, TCGETS2, &custom) == 0) return custom.c_ospeed;
    termios line {};
    if (ioctl(fd, TCGETS, &line) != 0) return 0;
    const struct {
        tcflag_t constant;
        unsigned int baud;
    } rates[] = {{B1200, 1200},       {B2400, 2400},       {B4800, 4800},       {B9600, 9600},
                 {B19200, 19200},     {B38400, 38400},     {B57600, 57600},     {B115200, 115200},
                 {B230400, 230400},   {B460800, 460800},   {B921600, 921600},   {B1000000, 1000000},
                 {B2000000, 2000000}, {B3000000, 3000000}};
    for (const auto& rate : rates)
        if ((line.c_cflag & CBAUD) == rate.constant) return rate.baud;
    // A rate outside the table, B0 included, ends up here.
    return 0;
}
