// The command line.
#ifndef TOLVANE_OPTIONS_H
#define TOLVANE_OPTIONS_H

#include <cstdint>
#include <string>

/// What the command line asks for. The strings point into the argument
/// vector, or at an empty string when the option was not given.
struct Options {
    const char* port = "";         // -p: adapter index, COMn or serial number
    const char* image = "";        // -w: image file to write
    std::uint16_t address = 0;     // -a: the node's device address
    bool report = false;           // -d: print the chip report
    bool scan = false;             // -s: list the adapters
    bool help = false;             // -h or --help: the full usage
    bool version = false;          // --version: the banner's version line
    bool rejected = false;         // an argument was not understood
    std::string problem;           // why the first rejected argument was
};

/// Parses argv[1..argc-1]. Only an argument's second character names its
/// option; -a, -p and -w take the next argument whatever it looks like. A
/// later option overrides an earlier one. -h and --help ask for the full
/// usage, --version for the version. Anything else not understood, an -a
/// value that is not an address (see parseAddress), an -a, -p or -w with
/// no argument after it, and an empty -w mark the command line rejected,
/// and `problem` says why the first such argument was. A missing value is
/// never taken as absent: a lost -p would write to adapter 0, whatever
/// board that is.
Options parseOptions(int argc, char** argv);

/// Reads a device address: decimal digits, or hexadecimal digits after
/// "0x" or "0X"; no sign, no spaces, at most 65535 (0xFFFF).
bool parseAddress(const char* text, std::uint16_t& address);

#endif  // TOLVANE_OPTIONS_H
