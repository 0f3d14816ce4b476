// tolvane-batch: writes one image to every attached board at once, one
// tolvane process per board.
//
// The flow: read the command line and the slot file (-s then lists the
// boards and ends); check the image and open the report
// once, before any board is touched; copy the image into the snapshot the
// boards are written from; find the tolvane to run; run the batch (run.cc:
// the scan, the processes, the interrupts); show the summary; remove the
// snapshot; end with 0 when every board was written and every record
// kept, 1 when any was not or none was found, 2 for a rejected command
// line, image or report.
#include <cstdio>

#include "batch/display.h"
#include "batch/image-file.h"
#include "batch/image.h"
#include "batch/options.h"
#include "batch/program.h"
#include "batch/run.h"
#include "batch/slots.h"
#include "batch/console.h"
#include "batch/files.h"
#include "batch/process.h"
#include "platform/platform.h"
#include "platform/usb-adapters.h"

int main(int argc, char** argv) {
    // Closed standard descriptors are filled first, so that no pipe, report
    // or child's stream can land on one of them.
    platform::holdStandardDescriptors();
    using namespace batch;
    const std::vector<std::string> words = commandLine(argc, argv);
    Options options;
    std::string problem;
    // The words after the program's name (none without a name).
    const auto first = words.empty() ? words.end() : words.begin() + 1;
    if (!parseOptions(std::vector<std::string>(first, words.end()), options, problem)) {
        std::fprintf(stderr, "tolvane-batch: %s\n\n%s", problem.c_str(), usageText);
        return 2;
    }
    if (options.help) {
        std::fputs(usageText, stdout);
        return 0;
    }
    const Located program = locateTolvane();
    if (options.version) {
        std::printf("tolvane-batch, Version %s\n%s\n", TOLVANE_VERSION, program.description().c_str());
        return 0;
    }

    // The slot file before anything else: a bad line touches no board.
    Slots slots;
    if (!options.slots.empty()) {
        std::string text;
        const auto take = [&](const unsigned char* bytes, std::size_t size) {
            text.append(reinterpret_cast<const char*>(bytes), size);
        };
        if (!readFile(options.slots, take, problem)) {
            std::fprintf(stderr, "tolvane-batch: the slot file %s cannot be read: %s\n", options.slots.c_str(),
                         problem.c_str());
            return 2;
        }
        if (!slots.read(text, platform::isUsbPortName, problem)) {
            std::fprintf(stderr, "tolvane-batch: %s %s\n", options.slots.c_str(), problem.c_str());
            return 2;
        }
    }
    if (options.list) {
        Display display(stdout, false);
        return runBatch(options, Image(), program.path, nullptr, display, RunFacts{}, slots).allWritten ? 0 : 1;
    }

    Image image;
    if (!checkImage(options.image, image, problem)) {
        std::fprintf(stderr, "tolvane-batch: %s: %s; no board was touched\n", options.image.c_str(), problem.c_str());
        return 2;
    }
    FailedBoards failed;
    if (!options.retryFailed.empty()) {
        if (!readFailedBoards(options.retryFailed, failed, problem)) {
            std::fprintf(stderr, "tolvane-batch: the report %s cannot be read: %s; no board was touched\n",
                         options.retryFailed.c_str(), problem.c_str());
            return 2;
        }
        if (failed.empty()) {
            std::fprintf(stderr, "tolvane-batch: every board in %s was written; nothing to retry\n",
                         options.retryFailed.c_str());
            return 0;
        }
    }
    AppendFile report;
    if (!options.report.empty() && !report.open(options.report, problem)) {
        std::fprintf(stderr, "tolvane-batch: the report %s cannot be written: %s; no board was touched\n",
                     options.report.c_str(), problem.c_str());
        return 2;
    }
    // From here an interrupt no longer ends the program where it stands:
    // the snapshot is removed first.
    catchInterrupts();
    // The sums are for the report and the checks (TOLVANE_SHA256) alone:
    // without either, the system's cryptography is never loaded; the CRC
    // is the report's alone.
    const bool recorded = !options.report.empty();
    if (!takeSnapshot(image, recorded || !options.then.empty(), recorded, problem)) {
        std::fprintf(stderr, "tolvane-batch: %s: %s; no board was touched\n", options.image.c_str(), problem.c_str());
        return 2;
    }
    if (interruptedYet()) {
        removeSnapshot(image.snapshot);
        endInterrupted();
    }

    Display display(stdout, outputIsTerminal(), options.bell);
    // One id for every record of this run; without a report, none is made.
    const RunFacts facts = options.report.empty() ? RunFacts{}
                                                  : RunFacts{newRunId(), hostName(), options.meta};
    const Outcome outcome =
        runBatch(options, image, program.path, options.report.empty() ? nullptr : &report, display, facts, slots,
                 options.retryFailed.empty() ? nullptr : &failed);
    removeSnapshot(image.snapshot);
    if (outcome.interrupted) endInterrupted();
    return outcome.allWritten && outcome.allRecorded ? 0 : 1;
}
