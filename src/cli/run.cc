// The road of a job: parse, find the library, scan or open the port,
// report and/or write, close.
#include "cli/run.h"

#include <cstdio>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/options.h"
#include "cli/usage.h"
#include "port/port-scan.h"

int run(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // The full usage comes before anything else is looked at.
    if (options.rejected || options.help) {
        usage(true);
        return options.rejected ? EXIT_REJECTED : EXIT_DONE;
    }
    // Every other run opens with the banner.
    usage(false);

    if (FT_GetLastError() != FT_OK) {
        std::printf("FTD2XX Library Not Found.");
        return EXIT_FAILED;
    }
    if (options.scan) {
        portScan();
        return EXIT_DONE;
    }

    device.address = options.address;
    if (!device.open(options.port, FTD2::SPEED_1M, FTD2::MODE_8N1, FTD2::FLOW_NONE_RTS_DTR, 1000)) {
        std::printf("Port Open Failed: \"%s\"\n", options.port);
        return EXIT_FAILED;
    }

    bool failed = false;
    if (options.report) failed |= chipInfo() != Tolvane::SUCCESS;
    if (options.image[0] != '\0') failed |= writeImage(options.image) != Tolvane::SUCCESS;

    device.close();
    return failed ? EXIT_FAILED : EXIT_DONE;
}
