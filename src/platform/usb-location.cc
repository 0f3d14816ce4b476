// USB port names of IOKit locationIDs and SetupAPI location paths, both
// ways, and the USB devices of SetupAPI's device tree.
#include "platform/usb-location.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

namespace platform {

namespace {

// Empty pieces are kept, so empty text gives one empty part and "1..2" an empty middle one. The
// callers' checks then refuse that part, and a doubled or trailing separator needs no test of its
// own.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::string join(const std::vector<std::string>& parts, char separator) {
    std::string text;
    // Whether a separator is due is judged by the text so far, which works because the callers
    // pass no empty parts.
    for (const std::string& part : parts) text += (text.empty() ? "" : std::string(1, separator)) + part;
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool allOf(const std::string& text, bool (*kind)(char)) {
    // std::all_of is true of an empty range, so the first test is what makes an empty word fail.
    return !text.empty() && std::all_of(text.begin(), text.end(), kind);
}

std::string upper(std::string text) {
    // std::toupper is undefined for a negative value other than EOF, which a UTF-8 byte above 0x7F
    // would be where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A decimal number from `low` to `high` written as a name writes it: no
// sign, no leading zero.
bool readNumber(const std::string& text, unsigned long low, unsigned long high, unsigned long& value) {
    // Nine digits fit a 32-bit unsigned long, so std::stoul cannot throw below. Refusing "04"
    // leaves one spelling for each number; a lone "0" passes.
    if (!allOf(text, isDigit) || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return false;
    value = std::stoul(text);
    return value >= low && value <= high;
}

// As readNumber, but leading zeros are taken, as a system may write them.
bool readSystemNumber(const std::string& text, unsigned long low, unsigned long high, unsigned long& value) {
    // The zeros go before readNumber counts digits, so "0004" is read as "4" and "000" as "0".
    // Empty text also turns into "0" here, and the test of the text itself refuses it.
    const std::size_t first = text.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? std::string("0") : text.substr(first);
    return allOf(text, isDigit) && readNumber(digits, low, high, value);
}

// One segment of a location path, "USB(4)": its name and its argument.
bool readSegment(const std::string& segment, std::string& name, std::string& argument) {
    const std::size_t open = segment.find('(');
    if (open == std::string::npos || open == 0 || segment.back() != ')') return false;
    name = segment.substr(0, open);
    // For "USB(4)" the bracket is at 3 and the size is 6, so one character is taken from position
    // 4. The closing bracket checked above keeps the length from going below zero.
    argument = segment.substr(open + 1, segment.size() - open - 2);
    // A second pair of brackets, as in "USB(1)(2)", would otherwise end up inside the argument.
    return !argument.empty() && argument.find_first_of("()") == std::string::npos;
}

const unsigned long MOST_PORT = 255;    // a hub's ports are numbered in a byte
const std::size_t MOST_PORTS = 7;       // USB's tiers below the root hub
const unsigned long MOST_ROOT = 255;

}  // namespace

std::string usbPortOfLocationId(std::uint32_t locationId) {
    std::vector<std::string> ports;
    bool ended = false;
    // Six nibbles lie below the bus byte, the root hub's port highest. 0x14320000 gives 3, 2 and
    // then zeros, with 0x14 as bus 20: "20-3.2".
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned nibble = (locationId >> shift) & 0xF;
        if (nibble == 0) {
            ended = true;
        } else {
            // A port after a zero nibble, as in 0x14302000, has no place in the tree; skipping the
            // gap would give it the name of another port.
            if (ended) return std::string();
            ports.push_back(std::to_string(nibble));
        }
    }
    if (ports.empty()) return std::string();
    return std::to_string(locationId >> 24) + "-" + join(ports, '.');
}

bool locationIdOfUsbPort(const std::string& port, std::uint32_t& locationId) {
    const std::vector<std::string> halves = split(port, '-');
    unsigned long bus = 0;
    if (halves.size() != 2 || !readNumber(halves[0], 0, 255, bus)) return false;
    const std::vector<std::string> ports = split(halves[1], '.');
    // Tested before the loop, since a seventh port would be shifted by -4, which is undefined.
    if (ports.size() > 6) return false;
    std::uint32_t id = static_cast<std::uint32_t>(bus) << 24;
    int shift = 20;
    for (const std::string& text : ports) {
        unsigned long number = 0;
        // Each port must fit its nibble: 0 would read back as the end of the ports, and 16 would
        // spill into the port before it.
        if (!readNumber(text, 1, 15, number)) return false;
        // For "20-3.2" the bus gives 0x14000000, then 3 << 20 and 2 << 16 make it 0x14320000.
        id |= static_cast<std::uint32_t>(number) << shift;
        shift -= 4;
    }
    // Written only here, so a refused name leaves the caller's value alone.
    locationId = id;
    return true;
}

// Walks the segments through a small state machine in which each accepted segment sets what may
// follow. Anything out of order ends in the empty string, so a caller can try a device's paths one
// after another.
std::string usbPortOfLocationPath(const std::string& path) {
    const std::vector<std::string> segments = split(path, '#');
    std::vector<std::string> controller;
    std::vector<std::string> ports;
    std::string name;
    std::string argument;
    // PCIROOT(r), PCI(ddff) at least once, USBROOT(n), USB(p) at least once.
    enum { ROOT, FIRST_PCI, PCI, PORT } expected = ROOT;
    for (const std::string& segment : segments) {
        if (!readSegment(segment, name, argument)) return std::string();
        unsigned long number = 0;
        if (expected == ROOT) {
            if (name != "PCIROOT" || !allOf(argument, isHex) || argument.size() > 8) return std::string();
            controller.push_back(upper(argument));
            expected = FIRST_PCI;
        } else if (name == "PCI" && expected != PORT) {
            if (argument.size() != 4 || !allOf(argument, isHex)) return std::string();
            controller.push_back(upper(argument));
            // More PCI segments may follow, one for each bridge, and only from this state is
            // USBROOT accepted.
            expected = PCI;
        } else if (name == "USBROOT" && expected == PCI) {
            if (!readSystemNumber(argument, 0, MOST_ROOT, number)) return std::string();
            // Rewritten from the number, so that leading zeros vanish and locationPathOfUsbPort
            // can read the name back.
            controller.push_back(std::to_string(number));
            expected = PORT;
        } else if (name == "USB" && expected == PORT) {
            if (!readSystemNumber(argument, 1, MOST_PORT, number) || ports.size() == MOST_PORTS) return std::string();
            ports.push_back(std::to_string(number));
        } else {
            return std::string();
        }
    }
    if (ports.empty()) return std::string();
    return join(controller, '.') + "-" + join(ports, '.');
}

bool locationPathOfUsbPort(const std::string& port, std::string& path) {
    const std::vector<std::string> halves = split(port, '-');
    if (halves.size() != 2) return false;
    const std::vector<std::string> controller = split(halves[0], '.');
    const std::vector<std::string> ports = split(halves[1], '.');
    // Three parts are the least: the PCI root, one PCI device and the USB root, as in "0.1400.0".
    if (controller.size() < 3 || ports.size() > MOST_PORTS) return false;
    const std::string& root = controller.front();
    if (!allOf(root, isHex) || root.size() > 8) return false;
    std::string made = "PCIROOT(" + upper(root) + ")";
    // Stops short of the last part, which is the USB root's number and not a PCI device;
    // "0.1400.0" runs this once, for "1400".
    for (std::size_t i = 1; i + 1 < controller.size(); ++i) {
        if (controller[i].size() != 4 || !allOf(controller[i], isHex)) return false;
        made += "#PCI(" + upper(controller[i]) + ")";
    }
    unsigned long number = 0;
    if (!readNumber(controller.back(), 0, MOST_ROOT, number)) return false;
    made += "#USBROOT(" + controller.back() + ")";
    for (const std::string& text : ports) {
        if (!readNumber(text, 1, MOST_PORT, number)) return false;
        made += "#USB(" + text + ")";
    }
    path = made;
    return true;
}

bool readUsbInstanceId(const std::string& instanceId, UsbInstanceId& read) {
    const std::vector<std::string> parts = split(instanceId, '\\');
    if (parts.size() != 3 || upper(parts[0]) != "USB" || parts[2].empty()) return false;
    // "VID_0403&PID_6001" and nothing more: "&MI_00" is one interface.
    const std::string ids = upper(parts[1]);
    // 17 characters are "VID_", four digits, "&PID_" and four digits, which puts the digits at 4
    // and 13.
    if (ids.size() != 17 || ids.compare(0, 4, "VID_") != 0 || ids.compare(8, 5, "&PID_") != 0) return false;
    const std::string vendor = ids.substr(4, 4);
    const std::string product = ids.substr(13, 4);
    // std::stoul would throw on text without digits and stop quietly at the first bad one, so all
    // four are checked first.
    if (!allOf(vendor, isHex) || !allOf(product, isHex)) return false;
    read.vendor = static_cast<std::uint16_t>(std::stoul(vendor, nullptr, 16));
    read.product = static_cast<std::uint16_t>(std::stoul(product, nullptr, 16));
    // Windows makes up an ID with '&' in it for a device without a serial
    // number.
    read.serial = parts[2].find('&') == std::string::npos ? parts[2] : std::string();
    return true;
}

// Works in passes: index the nodes, pick the USB devices that have a port, mark the hubs, hand
// each COM port to its device, then sort. Devices are keyed by node index, which the hub marks and
// the walk up the tree share.
std::vector<UsbDevice> usbDevicesOfNodes(const std::vector<DeviceNode>& nodes) {
    // Instance IDs are not case-sensitive.
    std::map<std::string, std::size_t> nodeOf;
    for (std::size_t i = 0; i < nodes.size(); ++i) nodeOf.emplace(upper(nodes[i].instanceId), i);

    std::map<std::size_t, UsbDevice> devices;  // by node
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        UsbInstanceId id;
        if (!readUsbInstanceId(nodes[i].instanceId, id)) continue;
        std::string port;
        // A node may have several paths, some of other kinds; the first that gives a port name is
        // used.
        for (const std::string& path : nodes[i].locationPaths) {
            port = usbPortOfLocationPath(path);
            if (!port.empty()) break;
        }
        if (port.empty()) continue;
        UsbDevice& device = devices[i];
        device.port = port;
        device.serial = id.serial;
        device.vendor = id.vendor;
        device.product = id.product;
    }

    // Interface nodes do not turn a composite device into a hub: readUsbInstanceId refuses their
    // IDs, so they are not among the devices.
    std::vector<bool> hub(nodes.size(), false);
    for (const auto& entry : devices) {
        const auto parent = nodeOf.find(upper(nodes[entry.first].parentId));
        if (parent != nodeOf.end() && devices.count(parent->second) != 0) hub[parent->second] = true;
    }

    for (const DeviceNode& node : nodes) {
        if (node.comPort.empty()) continue;
        // Up the tree to the USB device it belongs to; the bound ends a
        // tree that a race left with a loop.
        auto at = nodeOf.find(upper(node.parentId));
        for (std::size_t steps = 0; at != nodeOf.end() && steps < nodes.size(); ++steps) {
            const auto device = devices.find(at->second);
            if (device != devices.end()) {
                // The nearest USB device takes the port and the walk ends, or the hubs above would
                // get it too.
                device->second.ttys.push_back(node.comPort);
                break;
            }
            at = nodeOf.find(upper(nodes[at->second].parentId));
        }
    }

    std::vector<UsbDevice> listed;
    for (const auto& entry : devices)
        if (!hub[entry.first]) listed.push_back(entry.second);
    // Devices with equal ports stay in the order of their nodes, which is the map's order.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const UsbDevice& a, const UsbDevice& b) { return usbPortBefore(a.port, b.port); });
    return listed;
}

// "20-3.10" and "20-3.9" differ in their last word: "10" has length 2 and "9" length 1, so 9 comes
// first although '1' sorts before '9'.
bool usbPortBefore(const std::string& a, const std::string& b) {
    // Each word between dots and dashes: a number, decimal or hex (without
    // its leading zeros, by length, then digit by digit, which orders both
    // alike), before any other word.
    const auto keys = [](const std::string& port) {
        std::vector<std::tuple<int, std::size_t, std::string>> made;
        std::string word;
        const auto end = [&made, &word]() {
            if (allOf(word, isHex)) {
                const std::size_t first = word.find_first_not_of('0');
                // Zero becomes an empty text of length 0 and so sorts before every other number.
                const std::string digits = first == std::string::npos ? std::string() : upper(word.substr(first));
                made.emplace_back(0, digits.size(), digits);
            } else {
                made.emplace_back(1, 0, word);
            }
            word.clear();
        };
        for (const char c : port) {
            if (c == '.' || c == '-') end();
            else word += c;
        }
        // No separator follows the last word, so it is closed here.
        end();
        return made;
    };
    // Vectors compare word by word and a prefix comes first, so "1-1" is before "1-1.4".
    return keys(a) < keys(b);
}

}  // namespace platform
