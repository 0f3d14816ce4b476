// The kernel's termios2, which carries the line rates as numbers: rates
// that have no B constant, the rate a driver really set, and a line saved
// and put back exactly. The kernel's header declares its own `struct
// termios`, so this file does not include <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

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

// The output rate the driver reports; false when it cannot be read.
bool readRate(int fd, unsigned int& baud) {
    struct termios2 line {};
    if (ioctl(fd, TCGETS2, &line) != 0) return false;
    baud = line.c_ospeed;
    return true;
}

// The whole line, rates included, as bytes of at most `size`.
bool saveRaw(int fd, unsigned char* bytes, std::size_t size) {
    static_assert(sizeof(struct termios2) <= 128, "SavedLine holds a termios2");
    struct termios2 line {};
    if (size < sizeof line || ioctl(fd, TCGETS2, &line) != 0) return false;
    std::memcpy(bytes, &line, sizeof line);
    return true;
}

void restoreRaw(int fd, const unsigned char* bytes) {
    struct termios2 line {};
    std::memcpy(&line, bytes, sizeof line);
    ioctl(fd, TCSETS2, &line);
}

}  // namespace system
}  // namespace serial
