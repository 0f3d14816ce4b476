/*
 * Matches the adapters of a scan to USB devices in two passes over one result list, which keeps
 * the scan's order. The first pass compares ttys, the second pairs what is left by serial number.
 * Both share the `taken` flags, so a device claimed by its tty no longer counts when serial
 * numbers are compared.
 */
#include "batch/bench.h"

#include <cstddef>

namespace batch {

namespace {

// ASCII case is ignored, so "com3" matches "COM3". The minimum length of 4 asks for something
// after the prefix.
bool sameComPort(const std::string& one, const std::string& other) {
    if (one.size() != other.size() || one.size() < 4) return false;
    for (std::size_t i = 0; i < one.size(); ++i) {
        const char a = one[i] >= 'a' && one[i] <= 'z' ? static_cast<char>(one[i] - 'a' + 'A') : one[i];
        const char b = other[i] >= 'a' && other[i] <= 'z' ? static_cast<char>(other[i] - 'a' + 'A') : other[i];
        if (a != b) return false;
    }
    return one.compare(0, 3, "COM") == 0 || one.compare(0, 3, "com") == 0;
}

// The text "(null)" counts as no serial number; otherwise adapters listed that way would be
// grouped as if they shared one.
bool hasSerial(const Listed& entry) {
    return entry.opened && !entry.serial.empty() && entry.serial != "(null)";
}

}  // namespace

std::vector<Placed> placeAdapters(const std::vector<Listed>& listed, const std::vector<platform::UsbDevice>& devices,
                                  bool (*samePath)(const std::string&, const std::string&)) {
    std::vector<Placed> placed;
    placed.reserve(listed.size());
    for (const Listed& entry : listed) placed.push_back({entry, std::string(), 0});
    std::vector<bool> taken(devices.size(), false);

    // By the tty: the serial-port library lists a port without a serial
    // number by its path, and on Windows every port by its COM name.
    for (Placed& one : placed) {
        if (!one.listed.opened) continue;
        const bool byPath = isPath(one.listed.serial);
        for (std::size_t d = 0; d < devices.size() && one.usbPort.empty(); ++d) {
            if (taken[d]) continue;
            for (const std::string& tty : devices[d].ttys) {
                const bool same = byPath ? tty == one.listed.serial || samePath(one.listed.serial, tty)
                                         : sameComPort(one.listed.port, tty);
                if (!same) continue;
                one.usbPort = devices[d].port;
                one.location = devices[d].location;
                taken[d] = true;
                break;
            }
        }
    }

    // By the serial number, for the rest: as many adapters as devices with
    // it, paired in order.
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Listed& entry = placed[i].listed;
        if (!placed[i].usbPort.empty() || !hasSerial(entry) || isPath(entry.serial)) continue;
        std::vector<std::size_t> adapters, ports;
        for (std::size_t j = i; j < placed.size(); ++j)
            if (placed[j].usbPort.empty() && hasSerial(placed[j].listed) && placed[j].listed.serial == entry.serial)
                adapters.push_back(j);
        for (std::size_t d = 0; d < devices.size(); ++d)
            if (!taken[d] && devices[d].serial == entry.serial) ports.push_back(d);
        // Earlier adapters with this serial number were left unplaced: so are these.
        bool earlier = false;
        for (std::size_t j = 0; j < i; ++j)
            earlier = earlier || (hasSerial(placed[j].listed) && placed[j].listed.serial == entry.serial);
        // Adapters 0 and 2 with one serial number and free devices 1 and 3 pair as 0 with 1 and 2
        // with 3. A third free device makes the counts 2 and 3, and nothing is placed.
        if (earlier || adapters.size() != ports.size()) continue;
        for (std::size_t k = 0; k < adapters.size(); ++k) {
            // This also fills entries further down the list, which the outer loop then skips by
            // their usbPort.
            placed[adapters[k]].usbPort = devices[ports[k]].port;
            placed[adapters[k]].location = devices[ports[k]].location;
            taken[ports[k]] = true;
        }
    }
    return placed;
}

}  // namespace batch
