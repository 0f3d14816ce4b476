// tolvane-batch: writes one image to every attached board at once, one
// tolvane process per board.
//
// The flow: read the command line; check the image once, before any board
// is touched; find the tolvane to run; run the batch (run.cc: the scan, the
// processes, the interrupts); show the summary; end with 0 when every
// board was written, 1 when any was not or none was found, 2 for a
// rejected command line or image.
#include <cstdio>

#include "batch/display.h"
#include "batch/image.h"
#include "batch/options.h"
#include "batch/run.h"
#include "batch/system.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // Closed standard descriptors are filled first, so that no pipe, report
    // or child's stream can land on one of them.
    platform::holdStandardDescriptors();
    using namespace batch;
    const std::vector<std::string> words = commandLine(argc, argv);
    Options options;
    std::string problem;
    if (!parseOptions(std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1), words.end()), options,
                      problem)) {
        std::fprintf(stderr, "tolvane-batch: %s\n\n%s", problem.c_str(), usageText);
        return 2;
    }
    if (options.help) {
        std::fputs(usageText, stdout);
        return 0;
    }

    // The sums are for the report alone: without one, the image is only
    // measured, and the system's cryptography is never loaded.
    Image image;
    if (!checkImage(options.image, !options.report.empty(), image, problem)) {
        std::fprintf(stderr, "tolvane-batch: %s: %s; no board was touched\n", options.image.c_str(), problem.c_str());
        return 2;
    }

    // The tolvane beside this program, as installed or built; TOLVANE_PROGRAM
    // may name another.
    std::string program = environment("TOLVANE_PROGRAM");
    if (program.empty()) program = programFolder() + tolvaneFileName();

    Display display(stdout, outputIsTerminal());
    const Outcome outcome = runBatch(options, image, program, display);
    if (outcome.interrupted) endInterrupted();
    return outcome.allWritten ? 0 : 1;
}
