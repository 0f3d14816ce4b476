// Linux only: the latency set-up against a sysfs tree given by its root,
// so that tests can lay one out.
#ifndef TOLVANE_SERIAL_SYSTEM_LINUX_H
#define TOLVANE_SERIAL_SYSTEM_LINUX_H

#include <string>

#include "d2xx/types.h"
#include "system.h"

namespace serial {
namespace system {

/// setLatency with `sysfs` ("/sys") as the root of the sysfs tree: the
/// port's tty name is the last part of `path` with links resolved; the
/// port is an ftdi_sio one when <sysfs>/class/tty/<name>/device/driver
/// links to a folder of that name, and its timer is the file
/// latency_timer beside that link.
FT_STATUS setLatencyUnder(const std::string& sysfs, int fd, const std::string& path, UCHAR milliseconds,
                          SavedLatency& saved);

/// restoreLatency with `sysfs` as the root of the sysfs tree.
void restoreLatencyUnder(const std::string& sysfs, int fd, const std::string& path, const SavedLatency& saved);

}  // namespace system
}  // namespace serial

#endif  // TOLVANE_SERIAL_SYSTEM_LINUX_H
