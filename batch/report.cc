#include "batch/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace batch {

std::string reportRecord(const Board& board, const Image& image, const std::string& endedUtc) {
    // Which bytes are sent depends on the chip: without it, no CRC.
    std::uint32_t value = 0;
    const bool known = !board.chip.empty() && image.crcFor(board.chip, value);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", static_cast<unsigned>(value));
    nlohmann::ordered_json record;
    record["ended"] = endedUtc;
    record["port"] = board.port;
    record["serial"] = board.serial.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(board.serial);
    record["chip"] = board.chip.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(board.chip);
    record["image"] = image.path;
    record["size"] = image.size;
    record["crc32"] = known ? nlohmann::ordered_json(crc) : nlohmann::ordered_json();
    record["sha256"] = image.sha256;
    record["status"] = board.statusCode ? nlohmann::ordered_json(*board.statusCode) : nlohmann::ordered_json();
    record["status_text"] = board.statusCode ? nlohmann::ordered_json(board.statusText) : nlohmann::ordered_json();
    record["result"] = board.resultLine();
    record["written"] = board.written();
    record["reason"] = board.written() || board.reason.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(board.reason);
    record["exit_status"] = board.ending ? nlohmann::ordered_json(board.ending->shellStatus()) : nlohmann::ordered_json();
    record["seconds"] = static_cast<double>(static_cast<long long>(board.seconds * 1000 + 0.5)) / 1000;
    record["slot"] = board.slot.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(board.slot);
    record["usb_port"] = board.usbPort.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(board.usbPort);
    return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace batch
