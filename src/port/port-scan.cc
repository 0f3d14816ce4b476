// Lists the attached adapters.
#include "port/port-scan.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/usb-adapters.h"
#include "port/ftd2.h"

namespace {

const std::size_t fieldSize = 64;

// Asks the library for one text of the device at `index` into `field`,
// "(null)" when the call writes nothing, and always NUL-terminated whatever
// the library wrote.
void listText(int index, DWORD which, char (&field)[fieldSize]) {
    std::strcpy(field, "(null)");
    // FT_LIST_BY_INDEX takes the index in the pointer argument.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    FT_ListDevices(reinterpret_cast<PVOID>(static_cast<std::intptr_t>(index)), field,
                   FT_LIST_BY_INDEX | which);
    field[fieldSize - 1] = '\0';
}

}  // namespace

std::vector<std::string> portScan() {
    DWORD count = 0;
    const FT_STATUS counted = FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    const int devices = static_cast<int>(count);
    std::vector<int> failed;

    // An interrupt ends the list after the adapter in hand.
    for (int i = 0; i < devices && !platform::interrupted(); ++i) {
        // A library that has no COM port numbers cannot tell one for any
        // device; the others (serial, description) still name it.
        bool unnumbered = false;
        if (FTD2::comPortOf(i, &unnumbered) < 0 && !unnumbered) {
            std::printf("Device-%d: -- Open failure --\n", i);
            failed.push_back(i);
            continue;
        }
        // The port is asked for again rather than taken from the check
        // above: the check only decides whether the device is listed, and
        // the port text comes from a query of its own. Each query opens and
        // closes the device, so a listed device is opened twice; that is
        // the scan's call sequence, and the port-scan tests hold it.
        char port[fieldSize];
        std::strcpy(port, "(null)");
        const LONG number = FTD2::comPortOf(i);
        if (number >= 0) std::snprintf(port, sizeof port, "COM%d", static_cast<int>(number));

        char serial[fieldSize];
        char description[fieldSize];
        listText(i, FT_OPEN_BY_SERIAL_NUMBER, serial);
        listText(i, FT_OPEN_BY_DESCRIPTION, description);
        std::printf("Device-%d: Port: %s, Serial: %s, Description: %s\n", i, port, serial,
                    description);
    }

    if (platform::interrupted()) return {};
    // A library without FT_ListDevices has been named already (its lacking
    // entry points), and answers FT_NOT_SUPPORTED.
    if (counted == FT_NOT_SUPPORTED) return {};
    if (counted != FT_OK) return {"the library did not count the adapters: " + d2xxStatusName(counted)};
    const bool serialLibrary = d2xxIsSerialLibrary();
    if (devices == 0) return {std::string("no adapter found: ") + platform::noAdapterCauses(serialLibrary)};
    // The serial-port library reaches its ports through the kernel's own
    // drivers: what sysfs shows of the USB devices explains only the
    // refusals of FTDI's library.
    if (failed.empty() || serialLibrary) return {};
    return openFailureNotes(failed, platform::unopenableAdapters("/sys", "/dev"));
}

std::vector<std::string> openFailureNotes(const std::vector<int>& failed, const std::vector<std::string>& adapters) {
    if (failed.size() == 1 && adapters.size() == 1)
        return {"Device-" + std::to_string(failed.front()) + " did not open: " + adapters.front()};
    return adapters;
}
