// The USB serial ports that the system lists now.
#ifndef TOLVANE_SERIAL_PORTS_H
#define TOLVANE_SERIAL_PORTS_H

#include <vector>

#include "resolve.h"

namespace serial {

/// The USB serial ports (not the legacy on-board ones), in their stable
/// order, with the USB serial number and product text of each. Empty when
/// the system lists none or cannot be asked.
std::vector<Port> listPorts();

}  // namespace serial

#endif  // TOLVANE_SERIAL_PORTS_H
