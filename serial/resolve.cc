/*
 * Orders ports and turns a name or an index into the device path to open, and works out line rates
 * by integer arithmetic. The lookups answer with an empty string when no port fits. The Windows
 * name checks all rest on comPortNumberOf, so one parser decides what counts as a COM port. An
 * index counts in the order of the vector it is given, so the list has to go through sortPorts
 * before deviceForIndex is asked.
 */
#include "resolve.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace serial {

namespace {

// The cast matters: isdigit is undefined for a negative char, which a byte above 0x7F can be.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the runs as numbers: skip leading zeros, then the
            // longer run is the larger, else the first differing digit.
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            // One digit is left even in a run of zeros, so "000" compares as "0".
            std::size_t startA = i;
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            const std::size_t lengthA = endA - startA;
            const std::size_t lengthB = endB - startB;
            // Comparing lengths needs no conversion, so a run too long for an integer still sorts:
            // "2" before "10", as 1 is less than 2.
            if (lengthA != lengthB) return lengthA < lengthB;
            const int order = a.compare(startA, lengthA, b, startB, lengthB);
            if (order != 0) return order < 0;
            // Equal runs may differ in width ("007" and "7"), so each index moves to its own run's
            // end.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One has run out: a name that is the other's beginning comes first.
    const bool aDone = i == a.size();
    const bool bDone = j == b.size();
    if (aDone != bDone) return aDone;
    // Equal but for leading zeros: fall back to the plain order, so that
    // the order stays strict.
    return a < b;
}

void sortPorts(std::vector<Port>& ports) {
    std::stable_sort(ports.begin(), ports.end(),
                     [](const Port& a, const Port& b) { return naturalLess(a.path, b.path); });
}

bool isDevicePath(const char* name) {
    if (name == nullptr) return false;
#if defined(_WIN32)
    return !windowsDevicePath(name).empty();
#else
    return name[0] == '/';
#endif
}

std::int32_t comPortNumberOf(const std::string& name) {
    const std::string deviceSpace = "\\\\.\\";
    std::size_t at = name.compare(0, deviceSpace.size(), deviceSpace) == 0 ? deviceSpace.size() : 0;
    // Four more characters, as in "COM7", keep the reads of name[at] below in range.
    if (name.size() < at + 4) return -1;
    for (const char letter : {'C', 'O', 'M'}) {
        if (std::toupper(static_cast<unsigned char>(name[at])) != letter) return -1;
        ++at;
    }
    // Digits only, no leading zero, at most 255 (Windows's last COM port).
    if (name[at] < '1' || name[at] > '9' || name.size() - at > 3) return -1;
    // At most three digits are left, so this cannot overflow; "COM256" gives 256 and is refused
    // below.
    std::int32_t number = 0;
    for (; at < name.size(); ++at) {
        if (name[at] < '0' || name[at] > '9') return -1;
        number = number * 10 + (name[at] - '0');
    }
    return number <= 255 ? number : -1;
}

bool isComPortName(const std::string& name) {
    return comPortNumberOf(name) > 0 && name[0] != '\\';
}

std::string windowsDevicePath(const std::string& name) {
    const std::string deviceSpace = "\\\\.\\";
    if (isComPortName(name)) return deviceSpace + name;
    if (name.size() > deviceSpace.size() && name.compare(0, deviceSpace.size(), deviceSpace) == 0) return name;
    return std::string();
}

std::string usbSerialOf(const std::vector<std::string>& instanceIds) {
    for (const std::string& id : instanceIds) {
        if (id.size() < 4 || std::toupper(static_cast<unsigned char>(id[0])) != 'U' ||
            std::toupper(static_cast<unsigned char>(id[1])) != 'S' ||
            std::toupper(static_cast<unsigned char>(id[2])) != 'B' || id[3] != '\\')
            continue;
        // USB\<hardware part>\<instance part>; an interface of a composite
        // device (USB\VID_x&PID_y&MI_00\...) has its serial number in its
        // parent.
        const std::size_t second = id.find('\\', 4);
        if (second == std::string::npos) return std::string();
        // Without a match find gives npos, which is never below `second`, so only a mark in the
        // hardware part moves the search on to the parent.
        if (id.find("&MI_", 4) < second || id.find("&mi_", 4) < second) continue;
        std::string instance = id.substr(second + 1);
        // The first USB device that is no interface settles the answer; a parent further up is
        // another device, such as a hub.
        if (instance.empty() || instance.find('&') != std::string::npos ||
            instance.find('\\') != std::string::npos)
            return std::string();
        return instance;
    }
    return std::string();
}

std::string deviceForName(const std::vector<Port>& ports, const char* name, std::uint32_t flags) {
    if (name == nullptr) return std::string();
    if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION) return std::string();
    // A device path is taken under either flag and need not be in the list.
    if (isDevicePath(name)) return name;
    for (const Port& port : ports) {
        const std::string& text = flags == FT_OPEN_BY_SERIAL_NUMBER ? port.serial : port.product;
        // An empty name must not pick a port that merely lacks the text.
        if (!text.empty() && text == name) return port.path;
    }
    return std::string();
}

std::string deviceForIndex(const std::vector<Port>& ports, long long index) {
    if (index < 0 || static_cast<unsigned long long>(index) >= ports.size()) return std::string();
    return ports[static_cast<std::size_t>(index)].path;
}

const std::string& listedSerial(const Port& port) {
    // Read as the program reads a port name: strtoul in base 10 to the end
    // (the empty name included, which reads as 0).
    char* end = nullptr;
    // Only where the parse stops counts: "12345" reaches the NUL and gives way to a path, "12AB"
    // stops at 'A' and is kept. The reference returned points into `port`.
    std::strtoul(port.serial.c_str(), &end, 10);
    if (*end != '\0') return port.serial;
    return port.stablePath.empty() ? port.path : port.stablePath;
}

void copyText(const std::string& text, char* buffer) {
    const std::size_t length = std::min(text.size(), textSize - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

std::uint32_t divisorRate(std::uint16_t divisor) {
    const unsigned int integer = divisor & 0x3FFFu;
    // The fraction in eighths: none, 1/2, 1/4, 1/8.
    static const unsigned int eighths[] = {0, 4, 2, 1};
    const unsigned int fraction = eighths[(divisor >> 14) & 3u];
    // Also keeps the division below from dividing by zero.
    if (fraction == 0 && integer == 0) return 3000000;
    if (fraction == 0 && integer == 1) return 2000000;
    // For 0x4138 the integer part is 312 and the fraction 4 eighths: 2500 eighths, and 24,000,000
    // / 2500 is 9600 baud.
    const unsigned long long inEighths = 8ull * integer + fraction;
    return static_cast<std::uint32_t>((8ull * 3000000ull + inEighths / 2) / inEighths);
}

bool rateTaken(std::uint32_t asked, std::uint32_t taken) {
    // Otherwise 0 asked and 0 taken would pass as a match.
    if (asked == 0) return false;
    // The smaller is taken from the larger, as unsigned values would wrap. For 115200 asked, up to
    // 3456 off passes: 111744 to 118656.
    const unsigned long long off = asked > taken ? asked - taken : taken - asked;
    return off * 100 <= 3ull * asked;
}

}  // namespace serial
