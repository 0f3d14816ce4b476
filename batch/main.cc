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

int main(int argc, char** argv) {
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

    Image image;
    if (!checkImage(options.image, image, problem)) {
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
