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

namespace {

/// "COM3" from "com3", "COM03" or "\\.\COM3"; empty when it is none.
std::string comName(std::string text) {
    if (text.compare(0, 4, "\\\\.\\") == 0) text = text.substr(4);
    if (!isComName(text)) return std::string();
    std::size_t digits = 3;
    while (digits + 1 < text.size() && text[digits] == '0') ++digits;
    return "COM" + text.substr(digits);
}

std::string lastLineOf(const std::string& text) {
    const std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return std::string();
    const std::size_t start = text.find_last_of("\r\n", end);
    const std::size_t first = start == std::string::npos ? 0 : start + 1;
    return text.substr(first, end - first + 1);
}

}  // namespace

bool isPath(const std::string& given) {
    return !given.empty() && given[0] == '/';
}

bool namesAdapter(const Listed& entry, const std::string& given,
                  bool (*samePath)(const std::string&, const std::string&)) {
    if (!entry.opened) return false;
    if (allDigits(given)) return given.size() <= 9 && entry.index == std::stoi(given);
    if (entry.serial == given || entry.name() == given) return true;
    const std::string com = comName(given);
    if (!com.empty() && comName(entry.port) == com) return true;
    return isPath(given) && isPath(entry.serial) && samePath(given, entry.serial);
}

std::string scanLastWords(const std::string& output, const std::string& error) {
    std::string last = lastLineOf(output);
    if (last.compare(0, 8, "Tolvane,") == 0 || last.find("Copyright") != std::string::npos) last.clear();
    return last.empty() ? lastLineOf(error) : last;
}

}  // namespace batch
