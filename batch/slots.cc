/*
 * Parses the slot file into a list of name and USB port pairs and looks that list up in both
 * directions. Slots::read() cuts the text into lines, wordsOf() cuts a line into words, and a pair
 * is stored only after it passes every check against the pairs before it. withoutPrefix() strips
 * "usb:" from ports and from -p values alike, so stored ports compare as plain strings. The caller
 * supplies isUsbPort, which alone decides what a port name looks like.
 */
#include "batch/slots.h"

namespace batch {

namespace {

// '\r' counts as a blank, so a file with CRLF line ends reads the same; '\n' never gets here, as
// read() splits on it.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

/// A line's words up to its comment.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && isBlank(line[at])) ++at;
        // '#' is looked at only where a word would begin: "A1 1-1.1 #x" gives two words, while
        // "1-1.1#x" stays one word.
        if (at == line.size() || line[at] == '#') return words;
        const std::size_t start = at;
        while (at < line.size() && !isBlank(line[at])) ++at;
        words.push_back(line.substr(start, at - start));
    }
}

std::string withoutPrefix(const std::string& port) {
    return port.compare(0, 4, "usb:") == 0 ? port.substr(4) : port;
}

}  // namespace

// Starts afresh on each call. After a false return, the slots accepted before the bad line are
// still stored.
bool Slots::read(const std::string& text, bool (*isUsbPort)(const std::string&), std::string& problem) {
    slots_.clear();
    std::vector<std::size_t> lineOf;  // each slot's line, for a name or port given twice
    std::size_t number = 0;
    // With <=, an empty text or the end after a last '\n' gives one more empty line, which is
    // skipped; at then becomes size + 1 and the loop ends.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const std::vector<std::string> words = wordsOf(line);
        if (words.empty()) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (words.size() != 2) {
            std::string shown;
            for (const std::string& word : words) {
                if (!shown.empty()) shown += ' ';
                shown += word;
            }
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, on the way out
            problem = where + "\"" + shown + "\" is not a slot's NAME and USB-PORT";
            return false;
        }
        const std::string port = withoutPrefix(words[1]);
        if (!isUsbPort(port)) {
            problem = where + "\"" + words[1] + "\" is no USB port name of this system (tolvane-batch -s lists them)";
            return false;
        }
        // -p takes slot names and USB ports alike: a name that reads as
        // another port would hide that port.
        if (words[0] != port && !usbPortNamed(words[0], isUsbPort).empty()) {
            problem = where + "slot name " + words[0] + " reads as a USB port other than its own";
            return false;
        }
        // lineOf runs parallel to slots_, so index i gives the line of the earlier slot.
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].name == words[0]) {
                problem = where + "slot " + words[0] + " is named on line " + std::to_string(lineOf[i]) + " already";
                return false;
            }
            if (slots_[i].usbPort == port) {
                // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, on the way out
                problem = where + "USB port " + port + " is slot " + slots_[i].name + " on line " +
                          std::to_string(lineOf[i]) + " already";
                return false;
            }
        }
        slots_.push_back({words[0], port});
        lineOf.push_back(number);
    }
    return true;
}

std::string Slots::portOf(const std::string& name) const {
    for (const Slot& slot : slots_)
        if (slot.name == name) return slot.usbPort;
    return std::string();
}

std::string Slots::slotOf(const std::string& usbPort) const {
    for (const Slot& slot : slots_)
        if (slot.usbPort == usbPort) return slot.name;
    return usbPort;
}

// isUsbPort sees the name without its prefix; a slot name such as "A1" normally fails it and gives
// an empty string.
std::string usbPortNamed(const std::string& given, bool (*isUsbPort)(const std::string&)) {
    const std::string port = withoutPrefix(given);
    return isUsbPort(port) ? port : std::string();
}

}  // namespace batch
