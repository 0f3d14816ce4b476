// --retry-failed: which boards of an earlier report were not written, so
// that only those are written again.
#ifndef TOLVANE_BATCH_RETRY_FAILED_H
#define TOLVANE_BATCH_RETRY_FAILED_H

#include <cstddef>
#include <set>
#include <string>

namespace batch {

/// The boards whose last record was not a success, each known by what its
/// record names best: its slot, else its serial number, else its port.
struct FailedBoards {
    std::set<std::string> slots;
    std::set<std::string> serials;
    std::set<std::string> ports;
    std::size_t records = 0;  // records that named a board

    bool empty() const { return slots.empty() && serials.empty() && ports.empty(); }
    /// Whether a board with this slot, serial number and port (each empty
    /// when unknown) is one of them.
    bool has(const std::string& slot, const std::string& serial, const std::string& port) const;
};

/// Reads the report at `path`. False with `problem` set (a phrase, with the
/// line number where a line is at fault) when it cannot be read or a line
/// is not a JSON object.
bool readFailedBoards(const std::string& path, FailedBoards& failed, std::string& problem);

}  // namespace batch

#endif  // TOLVANE_BATCH_RETRY_FAILED_H
