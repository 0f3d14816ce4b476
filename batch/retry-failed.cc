/*
 * Reads a report line by line into a map from each board's best name to whether its last record
 * was a success, then sorts the names left as failures into the sets that has() searches. The sets
 * are filled only after the whole file was read, so a bad line leaves them as they were, though
 * records may have grown by then.
 */
#include "batch/retry-failed.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

namespace batch {

// One match is enough. The port needs no test for empty, since readFailedBoards stores no empty
// name.
bool FailedBoards::has(const std::string& slot, const std::string& serial, const std::string& port) const {
    return (!slot.empty() && slots.count(slot) != 0) || (!serial.empty() && serials.count(serial) != 0) ||
           ports.count(port) != 0;
}

bool readFailedBoards(const std::string& path, FailedBoards& failed, std::string& problem) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::u8path(path), error)) {
        problem = "is a folder";
        return false;
    }
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) {
        problem = std::strerror(errno);
        return false;
    }
    // The last record of each board counts: a later success clears an
    // earlier failure, and a later failure undoes a success.
    std::map<std::pair<int, std::string>, bool> written;  // (0 slot, 1 serial, 2 port, its name): written
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // The file is opened as binary, so a CRLF line end leaves its '\r' here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        // With false as the last argument a syntax error gives a discarded value instead of an
        // exception.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object()) {
            problem = "line " + std::to_string(number) + " is not a JSON object";
            return false;
        }
        const auto text = [&](const char* field) {
            const auto value = record.find(field);
            return value != record.end() && value->is_string() ? value->get<std::string>() : std::string();
        };
        const std::string names[3] = {text("slot"), text("serial"), text("port")};
        // Only the first name that is not empty becomes the key: slot "A1" with serial "S9" is
        // stored as (0, "A1"), and the serial is not looked at. A record without names is passed
        // over.
        for (int kind = 0; kind < 3; ++kind) {
            if (names[kind].empty()) continue;
            const auto success = record.find("written");
            // A missing or non-boolean field counts as not written.
            written[std::make_pair(kind, names[kind])] = success != record.end() && success->is_boolean() && success->get<bool>();
            ++failed.records;
            break;
        }
    }
    // getline stops at the end of the file and on a read error alike; bad() tells them apart.
    if (in.bad()) {
        problem = std::strerror(errno);
        return false;
    }
    for (const auto& entry : written) {
        if (entry.second) continue;
        std::set<std::string>& names =
            entry.first.first == 0 ? failed.slots : entry.first.first == 1 ? failed.serials : failed.ports;
        names.insert(entry.first.second);
    }
    return true;
}

}  // namespace batch
