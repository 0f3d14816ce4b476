// The road of a job: parse, find the library, scan or open the port,
// report and/or write, close. Standard output is the job's result; every
// refusal also gets its reason on standard error (cli/reasons.h).
#include "cli/run.h"

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/failure.h"
#include "cli/options.h"
#include "cli/reasons.h"
#include "cli/usage.h"
#include "platform/platform.h"
#include "platform/usb-adapters.h"
#include "port/port-scan.h"

namespace {

// The reason of a port that did not open, in one line: the last D2XX
// result of the open's calls, then the library's own reason when it has
// one (which check refused the port), else the likely causes.
void tellPortOpenFailed(const char* port) {
    const FT_STATUS status = FT_GetLastError();
    const char* name = *port == '\0' ? "adapter 0 (no -p given)" : port;
    std::string text = "port \"" + std::string(name) + "\" did not open: ";
    // The system found nothing at a USB port: no D2XX call was made.
    if (!device.openProblem.empty()) {
        tell("%s", (text + device.openProblem).c_str());
        return;
    }
    if (status == FT_DEVICE_NOT_FOUND || status == FT_OK)
        text += d2xxStatusName(FT_DEVICE_NOT_FOUND) + ", no adapter of that index, COM port or serial number";
    else
        text += d2xxStatusName(status);
    std::string reason = d2xxOpenFailure();
    // FTDI's library says nothing of why; the system may show what keeps
    // it from the adapter (a kernel driver, the USB device's permissions),
    // as the scan's notes say it.
    if (reason.empty() && !d2xxIsSerialLibrary())
        for (const std::string& note : platform::unopenableAdapters("/sys", "/dev"))
            reason += (reason.empty() ? "" : "; ") + note;
    if (!reason.empty())
        text += ": " + reason;
    else if (*platform::portOpenHint != '\0')
        text += std::string("; ") + platform::portOpenHint + "; tolvane -s lists the adapters";
    tell("%s", text.c_str());
}

// A scan's or a report's output is its result: one that could not be
// written is a failure.
bool outputKept() {
    const char* why = nullptr;
    if (!outputLost(why)) return true;
    tell("standard output: %s", why);
    return false;
}

// Why the last request to the node failed, when an exchange failed.
void tellFailure(Tolvane::STATUS status, const Options& options) {
    if (status == Tolvane::SUCCESS || status == Tolvane::INTERRUPTED) return;
    WriteAgain again;
    again.port = options.port;
    again.image = options.image;
    const std::string reason = failureReason(device.failure, device.timeout, again);
    if (!reason.empty()) tell("%s", reason.c_str());
}

// A setting that the library refused with an error is worth a word; one
// that it does not have (FT_NOT_SUPPORTED) is normal.
bool refused(FT_STATUS result) {
    return result != FT_OK && result != FT_NOT_SUPPORTED;
}

void tellRefusedSettings() {
    if (refused(device.speedResult))
        tell("warning: the adapter refused the line speed of 1,000,000 baud: %s; the node may not understand it",
             d2xxStatusName(device.speedResult).c_str());
    if (refused(device.latencyResult))
        tell("warning: the adapter refused its latency timer of %u ms: %s; replies may come later",
             static_cast<unsigned int>(FTD2::latencyTimer), d2xxStatusName(device.latencyResult).c_str());
}

}  // namespace

int run(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // The full usage comes before anything else is looked at.
    if (options.rejected || options.help) {
        usage(true);
        if (options.rejected) tell("%s", options.problem.c_str());
        return options.rejected ? EXIT_REJECTED : EXIT_DONE;
    }
    if (options.version) {
        version();
        return EXIT_DONE;
    }
    // Every other run opens with the banner.
    usage(false);

    if (FT_GetLastError() != FT_OK) {
        std::printf("FTD2XX Library Not Found.");
        tell("%s", d2xxLoadFailure().c_str());
        if (*platform::libraryHint != '\0' && !d2xxSerialRequested()) tell("%s", platform::libraryHint);
        return EXIT_FAILED;
    }
    const std::string lacking = d2xxMissingEntryPoints();
    if (!lacking.empty()) tell("%s", lacking.c_str());
    if (options.scan) {
        for (const std::string& note : portScan()) tell("%s", note.c_str());
        if (platform::interrupted()) tell("interrupted");
        return outputKept() ? EXIT_DONE : EXIT_FAILED;
    }

    device.address = options.address;
    if (!device.open(options.port, FTD2::SPEED_1M, FTD2::MODE_8N1, FTD2::FLOW_NONE_RTS_DTR, 1000)) {
        std::printf("Port Open Failed: \"%s\"\n", options.port);
        tellPortOpenFailed(options.port);
        return EXIT_FAILED;
    }
    tellRefusedSettings();

    // An interrupt ends the run at the next step; a write closes the
    // node's update first and says so on its own end line.
    bool failed = false;
    bool told = false;
    if (options.report && !platform::interrupted()) {
        const Tolvane::STATUS reported = chipInfo();
        tellFailure(reported, options);
        failed |= reported != Tolvane::SUCCESS;
        failed |= !outputKept();
    }
    if (options.image[0] != '\0' && !platform::interrupted()) {
        const Tolvane::STATUS written = writeImage(options.image);
        tellFailure(written, options);
        if (refused(device.eventCharacterResult))
            tell("warning: the adapter refused the event character: %s; replies wait for its latency timer",
                 d2xxStatusName(device.eventCharacterResult).c_str());
        failed |= written != Tolvane::SUCCESS;
        told = written == Tolvane::INTERRUPTED;
    }

    device.close();
    if (platform::interrupted() && !told) tell("interrupted");
    return failed ? EXIT_FAILED : EXIT_DONE;
}
