// The --report file: one JSON object per board and line (JSON Lines).
#ifndef TOLVANE_BATCH_REPORT_H
#define TOLVANE_BATCH_REPORT_H

#include <string>

#include "batch/board.h"
#include "batch/image.h"

namespace batch {

/// The record of one ended board, without its line end. Texts that are not
/// UTF-8 (a file name's bytes) are kept, each bad byte as U+FFFD.
std::string reportRecord(const Board& board, const Image& image, const std::string& endedUtc);

}  // namespace batch

#endif  // TOLVANE_BATCH_REPORT_H
