// Which USB device each listed adapter is: its place in the USB tree, by
// which two adapters with one serial number are told apart.
#ifndef TOLVANE_BATCH_BENCH_H
#define TOLVANE_BATCH_BENCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "batch/scan.h"
#include "platform/usb-adapters.h"

namespace batch {

/// An adapter of the scan, and its USB port when the system tells it.
struct Placed {
    Listed listed;
    std::string usbPort;  // "1-1.4"; empty when not known
    /// Its USB device's location ID (platform::UsbDevice::location), which
    /// on Linux changes at every re-plug; 0 when not known.
    std::uint32_t location = 0;
};

/// Places each adapter of a scan (in its order) on a USB device of
/// `devices`: the serial-port library's adapter by its tty (the listed
/// path, a link resolved with `samePath`, or its COM port), any other by
/// its serial number. Adapters that share a serial number are placed on
/// the devices with that number, in port order, when there are as many
/// of each; otherwise which is which cannot be told and none is placed.
/// An adapter that did not open is never placed.
std::vector<Placed> placeAdapters(const std::vector<Listed>& listed, const std::vector<platform::UsbDevice>& devices,
                                  bool (*samePath)(const std::string&, const std::string&));

}  // namespace batch

#endif  // TOLVANE_BATCH_BENCH_H
