/*
 * Turns the command line's words into an Options value, or into a message saying what is wrong
 * with them. parseOptions walks the words once, checks each value with the small helpers above it
 * as it is stored, and after the loop checks the combinations that depend on several options. A
 * false result can leave the options partly filled, so they are not to be used then.
 */
#include "batch/options.h"

#include <cstdint>

namespace batch {

// Printed to stdout for help and to stderr after a rejected command line. The names and ranges are
// written out by hand, so they must change together with the checks in parseOptions.
const char* const usageText =
    "Usage: tolvane-batch -w IMAGE [-a ADDRESS] [-p PORT]... [-j N] [--report FILE] [--watch]\n"
    "                     [--slots FILE] [--retries N] [--retry-failed REPORT]\n"
    "                     [--then CMD] [--then-timeout S] [--meta KEY=VALUE]... [--bell]\n"
    "       tolvane-batch -s [--slots FILE] [-p PORT]...\n"
    "       tolvane-batch -h | --help | --version\n"
    "\n"
    "Writes IMAGE to every attached board at once, one tolvane per board.\n"
    "\n"
    "  -w IMAGE       the image to write\n"
    "  -a ADDRESS     the node address, passed on to tolvane (0 to 65535, or 0x hex)\n"
    "  -p PORT        a board to write: a slot name, a USB port (1-1.4 or usb:1-1.4),\n"
    "                 or as tolvane -p takes it (index, COM name, serial number,\n"
    "                 path); again for more; default: every adapter that tolvane -s\n"
    "                 lists\n"
    "  -j N           at most N boards at a time\n"
    "  --report FILE  append one JSON line per board to FILE\n"
    "  --watch        keep scanning and write each board that is plugged in, until Ctrl-C\n"
    "  -s             list the boards the bench sees (slot, USB port, serial number,\n"
    "                 description, the -p that reaches it) and write none\n"
    "  --slots FILE   name the USB ports: one \"NAME USB-PORT\" a line, # comments\n"
    "  --retries N    try a board whose write failed up to N more times (default 0)\n"
    "  --retry-failed REPORT\n"
    "                 write only the boards whose last record in REPORT is not a success\n"
    "  --then CMD     run CMD after each write that succeeded; a status other than 0\n"
    "                 fails the board (the board is in TOLVANE_SLOT, TOLVANE_PORT, ...)\n"
    "  --then-timeout S\n"
    "                 seconds CMD may take (default 60)\n"
    "  --meta KEY=VALUE\n"
    "                 kept in every record (lot, operator, station); again for more\n"
    "  --bell         ring the terminal's bell: once when a board passes, three times\n"
    "                 when one fails\n"
    "  -h, --help     this help\n"
    "  --version      the version, and which tolvane runs\n";

namespace {

/// A whole number of at most six digits, from `least`.
bool isCount(const std::string& text, unsigned least, unsigned& value) {
    // Accepting digits alone shuts out the signs and leading spaces that stoul would take, and the
    // limit of six keeps the value at 999999 or below, so stoul cannot overflow or throw.
    bool digits = !text.empty() && text.size() <= 6;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    if (!digits) return false;
    // Stored before the comparison with `least`, so a number that is too small still changes the
    // caller's variable.
    value = static_cast<unsigned>(std::stoul(text));
    return value >= least;
}

// Compares character ranges directly, so the answer does not depend on the locale; an empty key is
// refused.
bool isMetaKey(const std::string& key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-'))
            return false;
    return true;
}

/// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
/// forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        // char may be signed; without the cast, bytes from 0x80 up would become huge values and
        // fail the comparisons.
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned lead = byte(at);
        std::size_t length = 0;
        std::uint32_t code = 0;
        // The first byte gives the length and the top bits of the code. 0x80 to 0xBF are
        // continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and from 0xF5 the
        // code would be too large, so all of these are refused.
        if (lead < 0x80) length = 1, code = lead;
        else if (lead >= 0xC2 && lead < 0xE0) length = 2, code = lead & 0x1F;
        else if (lead >= 0xE0 && lead < 0xF0) length = 3, code = lead & 0x0F;
        else if (lead >= 0xF0 && lead < 0xF5) length = 4, code = lead & 0x07;
        else return false;
        // A sequence cut off by the end of the text is refused before its missing bytes are looked
        // at.
        if (at + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((byte(at + i) & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            code = code << 6 | (byte(at + i) & 0x3F);
        }
        // Two-byte forms need no check here, as a first byte from 0xC2 already gives at least
        // 0x80. E0 80 80 fails as overlong, ED A0 80 as the surrogate 0xD800, and F4 90 80 80 as
        // 0x110000.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        at += length;
    }
    return true;
}

bool isAddress(const std::string& text) {
    std::uint32_t value = 0;
    std::size_t at = 0;
    int base = 10;
    // The prefix counts only with something after it: a bare "0x" is read as decimal and fails at
    // the x.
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
        // Checked after each digit, so the value is at most 65535 before the next multiplication
        // and cannot overflow 32 bits, however long the text is.
        if (value > 0xFFFF) return false;
    }
    return true;
}

}  // namespace

// An option given again replaces its earlier value, except -p and --meta, which collect theirs.
bool parseOptions(const std::vector<std::string>& words, Options& options, std::string& problem) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Must name the same options as the chain of branches below: one listed here without a
        // branch of its own would end in the last one and be stored as the report.
        const bool takesValue = word == "-w" || word == "-a" || word == "-p" || word == "-j" || word == "--report" ||
                                word == "--slots" || word == "--retries" || word == "--retry-failed" ||
                                word == "--then" || word == "--then-timeout" || word == "--meta";
        // Does not end the scan, so a bad word after -h still rejects the whole command line.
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
        if (word == "-s") {
            options.list = true;
            continue;
        }
        if (word == "--bell") {
            options.bell = true;
            continue;
        }
        if (!takesValue) {
            // A single "-" is reported as an unexpected argument, not as an unknown option.
            problem = word.size() > 1 && word[0] == '-' ? "unknown option " + word
                                                         : "\"" + word + "\": unexpected argument";
            return false;
        }
        if (i + 1 == words.size()) {
            problem = word + " needs a value";
            return false;
        }
        // The next word is taken as the value whatever it looks like: "-w -s" names an image
        // called -s.
        const std::string& value = words[++i];
        if (word == "-w") {
            options.image = value;
        } else if (word == "-a") {
            if (!isAddress(value)) {
                problem = "-a: \"" + value + "\" is not an address from 0 to 65535";
                return false;
            }
            // Kept as typed, since it is passed on to tolvane; isAddress only judges it.
            options.address = value;
        } else if (word == "-p") {
            if (value.empty()) {
                problem = "-p: an empty port name";
                return false;
            }
            options.ports.push_back(value);
        } else if (word == "-j") {
            // There is no upper bound beyond the six digits that isCount allows.
            if (!isCount(value, 1, options.jobs)) {
                problem = "-j: \"" + value + "\" is not a number of boards from 1";
                return false;
            }
        } else if (word == "--retries") {
            // isCount checks only the lower bound, so the upper one is tested on the number it has
            // just stored.
            if (!isCount(value, 0, options.retries) || options.retries > 100) {
                problem = "--retries: \"" + value + "\" is not a number of attempts from 0 to 100";
                return false;
            }
        } else if (word == "--then-timeout") {
            if (!isCount(value, 1, options.thenTimeout) || options.thenTimeout > 86400) {
                problem = "--then-timeout: \"" + value + "\" is not a number of seconds from 1 to 86400";
                return false;
            }
        } else if (word == "--then") {
            if (value.empty()) {
                problem = "--then: an empty command";
                return false;
            }
            options.then = value;
        } else if (word == "--meta") {
            // Only the first equals sign divides: "lot=a=b" has the key lot and the value a=b, and
            // "lot=" has an empty value. Without any sign the key is the whole word, and the npos
            // test refuses it.
            const std::size_t equals = value.find('=');
            const std::string key = value.substr(0, equals);
            if (equals == std::string::npos || !isMetaKey(key)) {
                problem = "--meta: \"" + value + "\" is not KEY=VALUE with a key of letters, digits, _ . and -";
                return false;
            }
            // Unlike other repeated options, a repeated key is an error, so no record holds the
            // same key twice from here.
            for (const auto& pair : options.meta)
                if (pair.first == key) {
                    problem = "--meta: " + key + " is given twice";
                    return false;
                }
            // The value goes into the report's JSON lines, which have to be valid UTF-8. The key
            // needs no such test, as isMetaKey lets only ASCII through.
            if (!isUtf8(value.substr(equals + 1))) {
                problem = "--meta: the value of " + key + " is not valid UTF-8";
                return false;
            }
            options.meta.emplace_back(key, value.substr(equals + 1));
        } else if (word == "--slots" || word == "--retry-failed") {
            if (value.empty()) {
                problem = word + ": an empty file name";
                return false;
            }
            (word == "--slots" ? options.slots : options.retryFailed) = value;
        } else {
            // Only --report is left at this point.
            if (value.empty()) {
                problem = "--report: an empty file name";
                return false;
            }
            options.report = value;
        }
    }
    // Tested after the loop, so the order of the words does not matter.
    if (options.list && (!options.image.empty() || options.watch)) {
        problem = "-s lists the boards and writes none: it takes no -w or --watch";
        return false;
    }
    // Help, version and list work without an image. An empty value for -w also ends here, as if
    // the option had not been given.
    if (!options.help && !options.version && !options.list && options.image.empty()) {
        problem = "-w IMAGE is needed";
        return false;
    }
    return true;
}

}  // namespace batch
