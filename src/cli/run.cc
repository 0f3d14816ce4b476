// The road of a job: parse, find the library, scan or open the port,
// report and/or write, close.
#include "cli/run.h"

#include <cstdio>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/options.h"
#include "cli/usage.h"
#include "platform/platform.h"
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
        if (platform::interrupted()) std::fprintf(stderr, "tolvane: interrupted\n");
        return EXIT_DONE;
    }

    device.address = options.address;
    if (!device.open(options.port, FTD2::SPEED_1M, FTD2::MODE_8N1, FTD2::FLOW_NONE_RTS_DTR, 1000)) {
        std::printf("Port Open Failed: \"%s\"\n", options.port);
        return EXIT_FAILED;
    }

    // An interrupt ends the run at the next step; a write closes the
    // node's update first and says so on its own end line.
    bool failed = false;
    bool told = false;
    if (options.report && !platform::interrupted()) failed |= chipInfo() != Tolvane::SUCCESS;
    if (options.image[0] != '\0' && !platform::interrupted()) {
        const Tolvane::STATUS written = writeImage(options.image);
        failed |= written != Tolvane::SUCCESS;
        told = written == Tolvane::INTERRUPTED;
    }

    device.close();
    if (platform::interrupted() && !told) std::fprintf(stderr, "tolvane: interrupted\n");
    return failed ? EXIT_FAILED : EXIT_DONE;
}
