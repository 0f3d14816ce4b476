// macOS: the terminal interface stops at 230,400 baud; higher rates go
// through the IOSSIOSPEED call after the other settings. The USB serial
// drivers offer no latency control the library could use.
#include "system.h"

#include <sys/ioctl.h>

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

FT_STATUS applyLine(int fd, termios settings, ULONG baud) {
    // A rate termios knows stands in while the settings are made, then
    // IOSSIOSPEED sets the real one (a later tcsetattr would undo it, so
    // every change of settings comes through here).
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return FT_IO_ERROR;
    speed_t speed = static_cast<speed_t>(baud);
    if (ioctl(fd, IOSSIOSPEED, &speed) != 0) return FT_INVALID_BAUD_RATE;
    return FT_OK;
}

bool setStickParity(termios&, bool) {
    return false;
}

void clearStickParity(termios&) {}

FT_STATUS setLatency(int, const std::string&, UCHAR) {
    return FT_NOT_SUPPORTED;
}

}  // namespace system
}  // namespace serial
