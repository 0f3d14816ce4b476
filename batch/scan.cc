#include "batch/scan.h"

namespace batch {

namespace {

bool allDigits(const std::string& text, std::size_t from = 0) {
    if (text.size() <= from) return false;
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool isComName(const std::string& text) {
    return text.size() > 3 && (text[0] == 'C' || text[0] == 'c') && (text[1] == 'O' || text[1] == 'o') &&
           (text[2] == 'M' || text[2] == 'm') && allDigits(text, 3);
}

}  // namespace

std::string Listed::name() const {
    if (opened && !serial.empty() && serial != "(null)" && !allDigits(serial) && !isComName(serial)) return serial;
    if (opened && isComName(port)) return port;
    return std::to_string(index);
}

std::vector<Listed> parseScan(const std::string& output) {
    std::vector<Listed> listed;
    // Line by line, without a stream: the streams' start-up would cost
    // every run more than the scan's own reading.
    for (std::size_t at = 0; at < output.size();) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 7, "Device-") != 0) continue;
        const std::size_t colon = line.find(": ", 7);
        if (colon == std::string::npos || !allDigits(line.substr(7, colon - 7))) continue;
        Listed entry;
        entry.index = std::stoi(line.substr(7, colon - 7));
        const std::string rest = line.substr(colon + 2);
        if (rest == "-- Open failure --") {
            listed.push_back(entry);
            continue;
        }
        // "Port: %s, Serial: %s, Description: %s"; the description is
        // last and may hold anything, the serial number is taken up to the
        // first ", Description: ".
        const std::size_t serialAt = rest.find(", Serial: ");
        const std::size_t descriptionAt =
            serialAt == std::string::npos ? std::string::npos : rest.find(", Description: ", serialAt + 10);
        if (rest.compare(0, 6, "Port: ") != 0 || descriptionAt == std::string::npos) continue;
        entry.opened = true;
        entry.port = rest.substr(6, serialAt - 6);
        entry.serial = rest.substr(serialAt + 10, descriptionAt - serialAt - 10);
        entry.description = rest.substr(descriptionAt + 15);
        listed.push_back(entry);
    }
    return listed;
}

}  // namespace batch
