#include "cli/options.h"

bool parseAddress(const char* text, std::uint16_t& address) {
    if (*text == '\0') return false;
    unsigned long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*c - '0');
        if (value > 0xFFFF) return false;
    }
    address = static_cast<std::uint16_t>(value);
    return true;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc;) {
        const char* argument = argv[i];
        if (argument[0] != '-') {
            options.rejected = true;
            ++i;
            continue;
        }
        const char option = argument[1];
        if (option == 'a' || option == 'p' || option == 'w') {
            if (i + 1 >= argc) break;  // a trailing option ends parsing quietly
            const char* value = argv[i + 1];
            if (option == 'a' && !parseAddress(value, options.address)) options.rejected = true;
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
            options.rejected = true;
            ++i;
        }
    }
    return options;
}
