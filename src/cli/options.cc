#include "cli/options.h"

namespace {

int digitValue(char c, unsigned int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Writes `address` only on success, so after a refused text the caller still holds its earlier
// value.
bool parseAddress(const char* text, std::uint16_t& address) {
    unsigned int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    // Refuses a bare "0x" as well as an empty text; without digits the loop would leave 0 and
    // accept it.
    if (*text == '\0') return false;
    unsigned long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        const int digit = digitValue(*c, base);
        if (digit < 0) return false;
        value = value * base + static_cast<unsigned long>(digit);
        // Tested after each digit, so `value` is at most 65535 before the next multiplication and
        // cannot overflow: "70000" passes 7000, then stops at 70000.
        if (value > 0xFFFF) return false;
    }
    address = static_cast<std::uint16_t>(value);
    return true;
}

namespace {

// The first rejected argument names the reason; later ones add nothing.
void reject(Options& options, const std::string& problem) {
    if (!options.rejected) options.problem = problem;
    options.rejected = true;
}

// What a missing value of -a, -p or -w is told as.
const char* missingValue(char option) {
    if (option == 'a') return "-a needs an address";
    if (option == 'p') return "-p needs a port";
    return "-w needs an image file name";
}

}  // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc;) {
        const char* argument = argv[i];
        // The two long options that every console program is asked first.
        const std::string whole(argument);
        if (whole == "--help" || whole == "--version") {
            (whole == "--help" ? options.help : options.version) = true;
            ++i;
            continue;
        }
        if (argument[0] != '-') {
            reject(options, "\"" + std::string(argument) + "\": unexpected argument");
            ++i;
            continue;
        }
        const char option = argument[1];
        if (option == 'a' || option == 'p' || option == 'w') {
            if (i + 1 >= argc) {
                reject(options, missingValue(option));
                break;
            }
            const char* value = argv[i + 1];
            if (option == 'w' && *value == '\0') reject(options, missingValue(option));
            if (option == 'a' && !parseAddress(value, options.address))
                reject(options, "-a: \"" + std::string(value) + "\" is not an address from 0 to 65535");
            if (option == 'p') options.port = value;
            if (option == 'w') options.image = value;
            i += 2;
        } else if (option == 'd') {
            options.report = true;
            ++i;
        } else if (option == 's') {
            options.scan = true;
            ++i;
        } else if (option == 'h') {
            options.help = true;
            ++i;
        } else {
            reject(options, "unknown option " + std::string(argument));
            ++i;
        }
    }
    return options;
}
