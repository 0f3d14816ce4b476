// The adapter list behind -s.
#ifndef TOLVANE_PORT_SCAN_H
#define TOLVANE_PORT_SCAN_H

/// Prints one line per attached D2XX device: its index, COM port, serial
/// number and description, which are the three forms of port name that
/// FTD2::open accepts; or an open-failure line for a device that does not
/// open or reports no COM port. On a library without COM port numbers
/// (Linux, macOS) a device that opens is listed with the port "(null)".
/// Opens each device only briefly, never the program's own port. Expects
/// the library to be loaded.
void portScan();

#endif  // TOLVANE_PORT_SCAN_H
