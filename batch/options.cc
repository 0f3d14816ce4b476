#include "batch/options.h"

#include <cstdint>

namespace batch {

const char* const usageText =
    "Usage: tolvane-batch -w IMAGE [-a ADDRESS] [-p PORT]... [-j N] [--report FILE] [--watch]\n"
    "       tolvane-batch -h | --help | --version\n"
    "\n"
    "Writes IMAGE to every attached board at once, one tolvane per board.\n"
    "\n"
    "  -w IMAGE       the image to write\n"
    "  -a ADDRESS     the node address, passed on to tolvane (0 to 65535, or 0x hex)\n"
    "  -p PORT        a board to write (index, COM name, serial number or path, as\n"
    "                 tolvane -p takes it); again for more; default: every adapter\n"
    "                 that tolvane -s lists\n"
    "  -j N           at most N boards at a time\n"
    "  --report FILE  append one JSON line per board to FILE\n"
    "  --watch        keep scanning and write each board that is plugged in, until Ctrl-C\n"
    "  -h, --help     this help\n"
    "  --version      the version, and which tolvane runs\n";

namespace {

bool isAddress(const std::string& text) {
    std::uint32_t value = 0;
    std::size_t at = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        at = 2;
    }
    if (at == text.size()) return false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        if (value > 0xFFFF) return false;
    }
    return true;
}

}  // namespace

bool parseOptions(const std::vector<std::string>& words, Options& options, std::string& problem) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool takesValue = word == "-w" || word == "-a" || word == "-p" || word == "-j" || word == "--report";
        if (word == "-h" || word == "--help") {
            options.help = true;
            continue;
        }
        if (word == "--version") {
            options.version = true;
            continue;
        }
        if (word == "--watch") {
            options.watch = true;
            continue;
        }
        if (!takesValue) {
            problem = word.size() > 1 && word[0] == '-' ? "unknown option " + word
                                                         : "\"" + word + "\": unexpected argument";
            return false;
        }
        if (i + 1 == words.size()) {
            problem = word + " needs a value";
            return false;
        }
        const std::string& value = words[++i];
        if (word == "-w") {
            options.image = value;
        } else if (word == "-a") {
            if (!isAddress(value)) {
                problem = "-a: \"" + value + "\" is not an address from 0 to 65535";
                return false;
            }
            options.address = value;
        } else if (word == "-p") {
            if (value.empty()) {
                problem = "-p: an empty port name";
                return false;
            }
            options.ports.push_back(value);
        } else if (word == "-j") {
            unsigned long jobs = 0;
            bool digits = !value.empty() && value.size() <= 6;
            for (char c : value) digits = digits && c >= '0' && c <= '9';
            if (digits) jobs = std::stoul(value);
            if (!digits || jobs == 0) {
                problem = "-j: \"" + value + "\" is not a number of boards from 1";
                return false;
            }
            options.jobs = static_cast<unsigned>(jobs);
        } else {
            if (value.empty()) {
                problem = "--report: an empty file name";
                return false;
            }
            options.report = value;
        }
    }
    if (!options.help && !options.version && options.image.empty()) {
        problem = "-w IMAGE is needed";
        return false;
    }
    return true;
}

}  // namespace batch
