// Tolvane identifies and re-flashes JN516x and JN5179 nodes through an
// FTDI adapter. The global `device` (cli/device.cc) is built, and the D2XX
// library loaded, before main runs.
#include "cli/run.h"
#include "d2xx/d2xx.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::prepareProcess(argc, argv);
    platform::watchInterrupts();
    const int status = run(argc, argv);
    if (platform::interrupted()) {
        // run has closed the port; the library goes too, then the process
        // ends as the interrupt would have ended it.
        FT_Finalise();
        platform::endAsInterrupted();
    }
    return status;
}
