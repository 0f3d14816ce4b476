// The adapter list behind -s.
#ifndef TOLVANE_PORT_SCAN_H
#define TOLVANE_PORT_SCAN_H

#include <string>
#include <vector>

/// Prints one line per attached D2XX device: its index, COM port, serial
/// number and description, which are the three forms of port name that
/// FTD2::open accepts; or an open-failure line for a device that does not
/// open or reports no COM port. On a library without COM port numbers
/// (Linux, macOS) a device that opens is listed with the port "(null)".
/// Opens each device only briefly, never the program's own port. Expects
/// the library to be loaded.
///
/// Returns the texts of the lines for standard error, without the
/// program's prefix: why the library counted no adapter, and, with FTDI's
/// library, after a device that did not open, the adapters that the
/// system shows it cannot open as they stand (platform/usb-adapters.h).
/// None after an interrupt.
std::vector<std::string> portScan();

/// The lines for devices that did not open (`failed`, their indices),
/// from the system's texts on adapters that FTDI's library cannot open
/// (`adapters`). The list does not tell which device is which adapter, so
/// a text is put to a device ("Device-0 did not open: the adapter on ...")
/// only when one device failed and one adapter is hindered; otherwise each
/// text stands alone.
std::vector<std::string> openFailureNotes(const std::vector<int>& failed, const std::vector<std::string>& adapters);

#endif  // TOLVANE_PORT_SCAN_H
