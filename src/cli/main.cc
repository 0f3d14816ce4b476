// Tolvane identifies and re-flashes JN516x and JN5179 nodes through an
// FTDI adapter. The global `device` (cli/device.cc) is built, and the D2XX
// library loaded, before main runs.
#include "cli/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::prepareProcess(argc, argv);
    return run(argc, argv);
}
