// Fuzz target: the serial-port library's pure logic. Arbitrary port lists
// and names go through the port order, the name and index resolution and
// the text copy; each result must be the one the list and the name decide.
//
// Input: one flags byte (bit 0: by product text, else by serial number),
// then text lines: the first is the name, each other line a port,
// "path<TAB>serial<TAB>product".
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "d2xx/types.h"
#include "resolve.h"

namespace {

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

void checkText(const std::string& text) {
    char buffer[serial::textSize + 8];
    std::memset(buffer, 0x5A, sizeof buffer);
    serial::copyText(text, buffer);
    const void* nul = std::memchr(buffer, '\0', serial::textSize);
    FUZZ_CHECK(nul != nullptr, "a copied text ends within 64 bytes");
    const std::size_t length = static_cast<const char*>(nul) - buffer;
    FUZZ_CHECK(text.compare(0, length, buffer, length) == 0, "a copied text is the text's beginning");
    FUZZ_CHECK(length == text.size() || length == serial::textSize - 1 || text[length] == '\0',
               "a copied text is cut only at 63 characters or at a NUL of its own");
    for (std::size_t i = serial::textSize; i < sizeof buffer; ++i)
        FUZZ_CHECK(buffer[i] == 0x5A, "nothing is written past the buffer");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const DWORD flags = (data[0] & 1) != 0 ? FT_OPEN_BY_DESCRIPTION : FT_OPEN_BY_SERIAL_NUMBER;
    const std::vector<std::string> lines = split(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), '\n');
    // The name as a C caller hands it over: up to its first NUL.
    const std::string name = lines[0].c_str();
    std::vector<serial::Port> ports;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = split(lines[i], '\t');
        ports.push_back({fields[0], fields.size() > 1 ? fields[1] : "", fields.size() > 2 ? fields[2] : "", ""});
    }

    std::vector<serial::Port> sorted = ports;
    serial::sortPorts(sorted);
    FUZZ_CHECK(sorted.size() == ports.size(), "sorting keeps every port");
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        FUZZ_CHECK(!serial::naturalLess(sorted[i].path, sorted[i].path), "no path sorts before itself");
        if (i + 1 < sorted.size()) {
            FUZZ_CHECK(!serial::naturalLess(sorted[i + 1].path, sorted[i].path), "the ports are in order");
            if (!serial::naturalLess(sorted[i].path, sorted[i + 1].path))
                FUZZ_CHECK(sorted[i].path == sorted[i + 1].path, "only equal paths are unordered");
        }
    }

    // The name: a path opens itself; else the first port whose text it is.
    const std::string device = serial::deviceForName(sorted, name.c_str(), flags);
    if (serial::isDevicePath(name.c_str())) {
        FUZZ_CHECK(device == name, "a device path names itself");
    } else {
        std::string first;
        for (const serial::Port& port : sorted) {
            const std::string& text = flags == FT_OPEN_BY_SERIAL_NUMBER ? port.serial : port.product;
            if (!text.empty() && text == name) {
                first = port.path;
                break;
            }
        }
        FUZZ_CHECK(device == first, "a name picks the first port with that text");
    }

    for (long long index = -1; index <= static_cast<long long>(sorted.size()); ++index) {
        const std::string picked = serial::deviceForIndex(sorted, index);
        if (index < 0 || index == static_cast<long long>(sorted.size()))
            FUZZ_CHECK(picked.empty(), "an index outside the list picks nothing");
        else
            FUZZ_CHECK(picked == sorted[static_cast<std::size_t>(index)].path, "an index picks its port");
    }

    // Windows names: a COM port number is 1 to 255, and the name ends in
    // it spelled out.
    const LONG number = serial::comPortNumberOf(name);
    FUZZ_CHECK(number == -1 || (number >= 1 && number <= 255), "a COM port number is 1 to 255, else -1");
    if (number > 0) {
        const std::string spelled = "COM" + std::to_string(number);
        FUZZ_CHECK(name.size() >= spelled.size(), "a COM port name holds its number");
        const std::string tail = name.substr(name.size() - spelled.size());
        for (std::size_t i = 0; i < spelled.size(); ++i)
            FUZZ_CHECK(std::toupper(static_cast<unsigned char>(tail[i])) == spelled[i],
                       "a COM port name ends in COM and its number");
    }

    // The paths as device instance IDs: a USB serial number found is the
    // last part of one of them, and never one that Windows made up.
    std::vector<std::string> ids;
    for (const serial::Port& port : ports) ids.push_back(port.path);
    const std::string usbSerial = serial::usbSerialOf(ids);
    if (!usbSerial.empty()) {
        FUZZ_CHECK(usbSerial.find('&') == std::string::npos && usbSerial.find('\\') == std::string::npos,
                   "a USB serial number has no '&' and no '\\'");
        bool lastPart = false;
        for (const std::string& id : ids)
            lastPart = lastPart || (id.size() > usbSerial.size() &&
                                    id.compare(id.size() - usbSerial.size(), std::string::npos, usbSerial) == 0 &&
                                    id[id.size() - usbSerial.size() - 1] == '\\');
        FUZZ_CHECK(lastPart, "a USB serial number is the last part of an instance ID");
    }

    checkText(lines[0]);
    for (const serial::Port& port : ports) {
        checkText(port.serial);
        checkText(port.product);
    }
    return 0;
}
