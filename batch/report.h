// The --report file: one JSON object per board and line (JSON Lines).
#ifndef TOLVANE_BATCH_REPORT_H
#define TOLVANE_BATCH_REPORT_H

#include <string>
#include <utility>
#include <vector>

#include "batch/board.h"
#include "batch/image.h"

namespace batch {

/// What every record of one run shares.
struct RunFacts {
    std::string run;      // the run's id, newRunId()
    std::string host;     // the host's name; empty when the system does not tell
    std::vector<std::pair<std::string, std::string>> meta;  // --meta, in order
};

/// A new run id: 128 random bits from the system's random source, in hex.
std::string newRunId();

/// A board's seconds as the record keeps them (to the millisecond), so
/// that the summary and the record say the same.
double recordSeconds(double seconds);

/// The record of one ended board, without its line end. Texts that are not
/// UTF-8 (a file name's bytes) are kept, each bad byte as U+FFFD.
std::string reportRecord(const Board& board, const Image& image, const std::string& endedUtc, const RunFacts& facts);

}  // namespace batch

#endif  // TOLVANE_BATCH_REPORT_H
