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
/// keeping a record of each board in `report` (when not null); `slots`
/// names the boards' USB ports. With -s (options.list) it lists the boards
/// on standard output instead, and allWritten says whether it listed any.
Outcome runBatch(const Options& options, const Image& image, const std::string& program, AppendFile* report,
                 Display& display, const Slots& slots);

}  // namespace batch

#endif  // TOLVANE_BATCH_RUN_H
