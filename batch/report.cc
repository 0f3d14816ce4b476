/*
 * Turns an ended board into one line of JSON for the report. The record is built in an ordered
 * JSON object, so the order of the assignments is the order of the fields in the line. What is not
 * known is written as null rather than left out, so a reader finds the same top-level fields in
 * every record. The slot, serial, port and written fields are what --retry-failed reads back.
 */
#include "batch/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

namespace batch {

namespace {

using Json = nlohmann::ordered_json;

Json textOrNull(const std::string& text) {
    return text.empty() ? Json() : Json(text);
}

Json attemptOf(const Board::Attempt& one) {
    Json attempt;
    attempt["status"] = one.statusCode ? Json(*one.statusCode) : Json();
    attempt["status_text"] = one.statusCode ? Json(one.statusText) : Json();
    attempt["address"] = textOrNull(one.address);
    attempt["reason"] = textOrNull(one.reason);
    attempt["seconds"] = recordSeconds(one.seconds);
    return attempt;
}

}  // namespace

// Four draws of eight zero-padded hex digits give 32 characters; part holds the eight and the
// terminating null.
std::string newRunId() {
    std::random_device source;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
        id += part;
    }
    return id;
}

// For example, 1.2346 s becomes 1234.6, then 1235.1 with the half, is cut to 1235 and comes back
// as 1.235.
double recordSeconds(double seconds) {
    // Never negative, so adding a half and truncating rounds; std::llround
    // would link libm in, some 300 KiB more of every run's memory.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    return static_cast<double>(static_cast<long long>(seconds * 1000 + 0.5)) / 1000;
}

std::string reportRecord(const Board& board, const Image& image, const std::string& endedUtc, const RunFacts& facts) {
    // Which bytes are sent depends on the chip: without it, no CRC.
    std::uint32_t value = 0;
    // When this is false the text made from value below is not used: the record gets null, not a
    // CRC of zero.
    const bool known = !board.chip.empty() && image.crcFor(board.chip, value);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", static_cast<unsigned>(value));
    Json record;
    record["ended"] = endedUtc;
    record["port"] = board.port;
    record["serial"] = textOrNull(board.serial);
    record["chip"] = textOrNull(board.chip);
    record["image"] = image.path;
    record["size"] = image.size;
    record["crc32"] = known ? Json(crc) : Json();
    record["sha256"] = image.sha256;
    record["status"] = board.statusCode ? Json(*board.statusCode) : Json();
    record["status_text"] = board.statusCode ? Json(board.statusText) : Json();
    record["result"] = board.resultLine();
    record["written"] = board.written();
    record["reason"] = board.written() || board.reason.empty() ? Json() : Json(board.reason);
    // Null when the child never started; one ended by signal 2 gives 130.
    record["exit_status"] = board.ending ? Json(board.ending->shellStatus()) : Json();
    record["seconds"] = recordSeconds(board.seconds);

    record["slot"] = textOrNull(board.slot);
    record["usb_port"] = textOrNull(board.usbPort);
    // Made an array at once, so that a board without attempts gives [] and not null; meta below is
    // made an object for the same reason.
    Json attempts = Json::array();
    for (const Board::Attempt& attempt : board.attempts) attempts.push_back(attemptOf(attempt));
    record["attempts"] = attempts;
    if (board.check) {
        Json check;
        check["exit"] = board.check->exit ? Json(*board.check->exit) : Json();
        check["seconds"] = recordSeconds(board.check->seconds);
        check["last_line"] = textOrNull(board.check->lastLine);
        check["timed_out"] = board.check->timedOut;
        record["then"] = check;
    } else {
        record["then"] = Json();
    }

    record["run"] = facts.run;
    record["host"] = textOrNull(facts.host);
    Json versions;
    versions["tolvane_batch"] = TOLVANE_VERSION;
    versions["tolvane"] = textOrNull(board.tolvaneVersion);
    record["versions"] = versions;
    Json meta = Json::object();
    // A key given twice keeps its first place and takes the last value.
    for (const auto& pair : facts.meta) meta[pair.first] = pair.second;
    record["meta"] = meta;
    // An indent of -1 keeps the record on one line, and line breaks inside texts are escaped, as
    // JSON Lines needs. The default error handler would throw on bytes that are not UTF-8.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace batch
