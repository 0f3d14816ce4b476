// What differs between the systems' serial drivers: setting a line rate
// that the terminal interface has no constant for, mark and space parity,
// and the USB adapter's latency. One file per system behind this header
// (system-linux.cc, system-macos.cc).
#ifndef TOLVANE_SERIAL_SYSTEM_H
#define TOLVANE_SERIAL_SYSTEM_H

#include <termios.h>

#include <string>

#include "d2xx/types.h"

namespace serial {
namespace system {

/// Sets the line to `settings` and `baud` at once. FT_OK;
/// FT_INVALID_BAUD_RATE when the driver cannot take that rate;
/// FT_IO_ERROR when it refuses the settings.
FT_STATUS applyLine(int fd, termios settings, ULONG baud);

/// Sets mark (or space) parity on `settings`; false where the system has
/// no such setting.
bool setStickParity(termios& settings, bool mark);

/// Takes mark and space parity off `settings`, so that PARENB and PARODD
/// mean odd and even again.
void clearStickParity(termios& settings);

/// Makes the adapter behind `path` hand on short replies after about
/// `milliseconds`: on Linux, for a port of the ftdi_sio driver, its
/// latency timer where it may be written, else the driver's low-latency
/// mode (1 ms). FT_NOT_SUPPORTED where neither can be done.
FT_STATUS setLatency(int fd, const std::string& path, UCHAR milliseconds);

}  // namespace system
}  // namespace serial

#endif  // TOLVANE_SERIAL_SYSTEM_H
