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
    if (FT_GetLastError() != FT_OK) {
        usage(false);
        std::printf("FTD2XX Library Not Found.");
        return EXIT_FAILED;
    }
    if (options.scan) {
        usage(false);
        portScan();
        return EXIT_DONE;
    }

    device.address = options.address;
    if (!device.open(options.port, FTD2::SPEED_1M, FTD2::MODE_8N1, FTD2::FLOW_NONE_RTS_DTR, 1000)) {
        usage(false);
        std::printf("Port Open Failed: \"%s\"\n", options.port);
        return EXIT_FAILED;
    }
    usage(false);

    bool failed = false;
    if (options.report) failed |= chipInfo() != Tolvane::SUCCESS;
    if (options.image[0] != '\0') failed |= writeImage(options.image) != Tolvane::SUCCESS;

    device.close();
    return failed ? EXIT_FAILED : EXIT_DONE;
}
