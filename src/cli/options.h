// The command line.
#ifndef TOLVANE_OPTIONS_H
#define TOLVANE_OPTIONS_H

#include <cstdint>

/// What the command line asks for. The strings point into the argument
/// vector, or at an empty string when the option was not given.
struct Options {
    const char* port = "";         // -p: adapter index, COMn or serial number
    const char* image = "";        // -w: image file to write
    std::uint16_t address = 0;     // -a: the node's device address
    bool report = false;           // -d: print the chip report
    bool scan = false;             // -s: list the adapters
    bool help = false;             // -h: the full usage
    bool rejected = false;         // an argument was not understood
};

/// Parses argv[1..argc-1]. Only an argument's second character names its
/// option; -a, -p and -w take the next argument whatever it looks like, and
/// end parsing when there is none. A later option overrides an earlier one.
/// -h asks for the full usage. Anything else not understood, and an -a value that is not a plain decimal
/// number from 0 to 65535, marks the command line rejected.
Options parseOptions(int argc, char** argv);

/// Reads a device address: decimal digits only, at most 65535.
bool parseAddress(const char* text, std::uint16_t& address);

#endif  // TOLVANE_OPTIONS_H
