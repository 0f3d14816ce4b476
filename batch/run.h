// A batch from start to end: which boards, their tolvane processes, the
// user's interrupts, and the results.
#ifndef TOLVANE_BATCH_RUN_H
#define TOLVANE_BATCH_RUN_H

#include <string>

#include "batch/display.h"
#include "batch/image.h"
#include "batch/options.h"
#include "batch/files.h"
#include "batch/process.h"
#include "batch/report.h"
#include "batch/retry-failed.h"
#include "batch/slots.h"

namespace batch {

/// What a batch ended with.
struct Outcome {
    bool allWritten = false;  // at least one board, and every one written
    bool allRecorded = true;  // every record reached the report
    bool interrupted = false;
};

/// Writes `image` to the boards that `options` names, or that the scan of
/// `program` (the tolvane to run) lists, showing it on `display` and
/// keeping a record of each board in `report` (when not null), each with
/// `facts`; `slots` names the boards' USB ports; with `failed`, only the
/// boards it names are written. With -s (options.list) it lists the boards
/// on standard output instead, and allWritten says whether it listed any.
Outcome runBatch(const Options& options, const Image& image, const std::string& program, AppendFile* report,
                 Display& display, const RunFacts& facts, const Slots& slots, const FailedBoards* failed = nullptr);

}  // namespace batch

#endif  // TOLVANE_BATCH_RUN_H
