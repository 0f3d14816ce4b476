// A line rate that has no B constant, through the kernel's termios2.
// The kernel's header declares its own `struct termios`, so this file does
// not include <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace serial {
namespace system {

bool setCustomRate(int fd, unsigned int baud) {
    struct termios2 line {};
    if (ioctl(fd, TCGETS2, &line) != 0) return false;
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = baud;
    line.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &line) == 0;
}

}  // namespace system
}  // namespace serial
