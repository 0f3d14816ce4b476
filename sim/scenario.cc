#include "sim/scenario.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>

#include "sim/text.h"

namespace sim {

namespace {

/// One `key` or `key=value` of a line.
struct Word {
    std::string key;
    // Tells `late` from `late=`: both leave the value empty, but the second has one and is refused
    // where a field takes no value.
    bool hasValue = false;
    std::string value;
};

/// Cuts a line into words. `#` outside double quotes ends the line; a
/// value may be double-quoted, with \" and \\ inside.
bool splitWords(const std::string& line, std::vector<Word>& words, std::string& problem) {
    std::size_t at = 0;
    const auto blank = [&line](std::size_t i) { return line[i] == ' ' || line[i] == '\t'; };
    while (true) {
        while (at < line.size() && blank(at)) ++at;
        // A blank line or one with only a comment ends here with no words, which is a success.
        // Words before a comment are already in the list.
        if (at == line.size() || line[at] == '#') return true;
        Word word;
        // A key also ends at a `#` without a space before it, so `drop#note` gives the word drop.
        while (at < line.size() && !blank(at) && line[at] != '=' && line[at] != '#') {
            if (line[at] == '"') {
                problem = "a quote may only open a value";
                return false;
            }
            word.key += line[at++];
        }
        if (at < line.size() && line[at] == '=') {
            word.hasValue = true;
            ++at;
            if (at < line.size() && line[at] == '"') {
                ++at;
                while (true) {
                    if (at == line.size()) {
                        problem = "quote not closed";
                        return false;
                    }
                    if (line[at] == '"') break;
                    // A backslash is dropped only before a quote or another backslash. In any
                    // other place it stands for itself, so "C:\dir" keeps its backslash, while
                    // "a\"b" becomes a"b.
                    if (line[at] == '\\' && at + 1 < line.size() &&
                        (line[at + 1] == '"' || line[at + 1] == '\\'))
                        ++at;
                    word.value += line[at++];
                }
                ++at;
                if (at < line.size() && !blank(at) && line[at] != '#') {
                    problem = "a space must follow a quoted value";
                    return false;
                }
            } else {
                // An equals sign does not end a value, so `file=a=b` has the value a=b. A blank
                // does, so hex bytes with spaces between them need quotes.
                while (at < line.size() && !blank(at) && line[at] != '#') {
                    if (line[at] == '"') {
                        problem = "a quote may only open a value";
                        return false;
                    }
                    word.value += line[at++];
                }
            }
        }
        // The key is empty only when the word begins with an equals sign, as in `=5`, since
        // blanks, `#` and quotes are dealt with above.
        if (word.key.empty()) {
            problem = "a value without a name";
            return false;
        }
        words.push_back(word);
    }
}

/// A decimal number, or a hexadecimal one after 0x, of at most `max`.
bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    // More than two characters are needed, so a bare 0x counts as decimal and fails at the x. A
    // leading zero alone does not change the base: 010 is ten.
    const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = isHex ? text.substr(2) : text;
    if (digits.empty()) return false;
    value = 0;
    for (char c : digits) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (isHex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (isHex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        value = value * (isHex ? 16 : 10) + digit;
        // Checked after each digit, not at the end, so that a long text cannot wrap around to a
        // small number. The callers' limits are at most 0xFFFFFFFF, so one more digit still fits
        // in 64 bits. After a failure the value may hold part of the number.
        if (value > max) return false;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Hex bytes, two digits each, with spaces between them or not.
bool parseHexBytes(const std::string& text, Bytes& bytes) {
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        if (hexDigit(c) < 0) return false;
        digits += c;
    }
    // The spaces are gone by now and play no part in the pairing: "C 3" is the byte C3, while "C3
    // 0" has three digits and fails.
    if (digits.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(hexDigit(digits[i]) << 4 | hexDigit(digits[i + 1])));
    return true;
}

/// A request type in hex, with or without 0x: C3, 0xC3.
bool parseType(const std::string& text, std::uint8_t& type) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    Bytes bytes;
    // parseHexBytes wants whole pairs, so a single digit gets a zero in front: 5 and 0x5 both mean
    // 05.
    if (digits.size() == 1) digits = "0" + digits;
    if (digits.size() != 2 || !parseHexBytes(digits, bytes)) return false;
    type = bytes[0];
    return true;
}

/// Numbers of at least 1, separated by commas: 1,2,5.
bool parsePieces(const std::string& text, std::vector<std::size_t>& pieces) {
    std::istringstream parts(text);
    // An empty part, as in 1,,2, comes out as an empty text, which parseNumber refuses.
    for (std::string part; std::getline(parts, part, ',');) {
        std::uint64_t piece;
        if (!parseNumber(part, 0xFFFFFFFFu, piece) || piece == 0) return false;
        pieces.push_back(static_cast<std::size_t>(piece));
    }
    // getline gives no empty part after a last comma, so 1,2, would pass as 1,2 without the check
    // of the last character. Testing for no pieces first also keeps back() from being called on an
    // empty text.
    return !pieces.empty() && text.back() != ',';
}

/// Reads the words of one line that begins with a given keyword.
class LineReader {
public:
    // The words and the problem are kept by reference. Both must outlive the reader, and words
    // that takeAdapter removes later are gone for the reader too.
    LineReader(const char* keyword, const std::vector<Word>& words, std::string& problem)
        : keyword_(keyword), words_(words), problem_(problem) {}

    // The result is false in every case, so that a check can be written as `condition ||
    // fail(...)` and a reader can return it directly.
    bool fail(const std::string& what) {
        problem_ = keyword_ + ": " + what;
        return false;
    }

    /// Fails when a keyword allowed once already stood on `firstLine` (0:
    /// not yet).
    bool firstOfItsKind(int firstLine) {
        return firstLine == 0 || fail("given twice (first on line " + std::to_string(firstLine) + ")");
    }

    /// Fails on a key given twice.
    bool unique() {
        // Only the keys are compared, so `count=2 count=all` fails too. In readers that call
        // takeAdapter this must run first, because that takes out one adapter field and would
        // leave a second one behind.
        for (std::size_t i = 0; i < words_.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (words_[i].key == words_[j].key) return fail(words_[i].key + " given twice");
        return true;
    }

    bool needValue(const Word& word) {
        return word.hasValue || fail(word.key + " needs a value");
    }

    bool noValue(const Word& word) {
        return !word.hasValue || fail(word.key + " takes no value");
    }

    bool number(const Word& word, std::uint64_t min, std::uint64_t max, std::uint64_t& value) {
        if (!needValue(word)) return false;
        // parseNumber watches the upper limit and this line the lower one; both failures give the
        // same message with the whole range. The value is meant for use only after true.
        if (parseNumber(word.value, max, value) && value >= min) return true;
        return fail(word.key + " must be a number from " + std::to_string(min) + " to " +
                    std::to_string(max) + " (decimal, or hex after 0x), not " +
                    quoted(word.value));
    }

    bool unknown(const Word& word) {
        return fail("unknown field " + quoted(word.key));
    }

private:
    std::string keyword_;
    const std::vector<Word>& words_;
    std::string& problem_;
};

/// The state of one parse: the scenario so far and where each
/// single-valued keyword was first given.
struct Parse {
    explicit Parse(Scenario& target) : scenario(target) {}
    Scenario& scenario;
    // Raised before each line is read, so the first line is 1 and a 0 in the fields below can mean
    // that the keyword has not been given.
    int line = 0;
    int nodeLine = 0;
    int flashLine = 0;
    int logLine = 0;
    int linkLine = 0;
    int libraryLine = 0;
    std::map<std::string, int> boardNodeLines;   // by serial number
    std::map<std::string, int> boardFlashLines;
};

/// The words of a line with the `adapter=<serial>` field taken out into
/// `serial` (empty when the line has none).
bool takeAdapter(LineReader& read, std::vector<Word>& words, std::string& serial) {
    for (auto word = words.begin(); word != words.end(); ++word) {
        if (word->key != "adapter") continue;
        if (!read.needValue(*word)) return false;
        serial = word->value;
        // Erasing makes the iterator invalid, so the loop must not go on after it. The field has
        // to go because the loops over the remaining words would call it unknown.
        words.erase(word);
        return true;
    }
    return true;
}

/// The board of the adapter whose serial number is `serial`, made on its
/// first mention; null (with the problem said) when no adapter line
/// before this one has that serial number.
bool knownAdapter(Parse& parse, LineReader& read, const std::string& serial) {
    for (const AdapterSettings& adapter : parse.scenario.adapters)
        if (adapter.serial == serial) return true;
    return read.fail("adapter=" + quoted(serial) + ": no adapter line before this one has that serial");
}

// The pointer leads into the boards vector, and adding another board may move its elements, so it
// is good only while the current line is read. Node and flash lines with the same serial share one
// board, whichever comes first.
BoardSettings* boardOf(Parse& parse, LineReader& read, const std::string& serial) {
    if (!knownAdapter(parse, read, serial)) return nullptr;
    for (BoardSettings& board : parse.scenario.boards)
        if (board.serial == serial) return &board;
    parse.scenario.boards.push_back(BoardSettings());
    parse.scenario.boards.back().serial = serial;
    return &parse.scenario.boards.back();
}

bool readAdapter(Parse& parse, const std::vector<Word>& words, std::string& problem) {
    LineReader read("adapter", words, problem);
    if (!read.unique()) return false;
    AdapterSettings adapter;
    char serial[16];
    std::snprintf(serial, sizeof serial, "VA%06u",
                  static_cast<unsigned>(parse.scenario.adapters.size() + 1));
    adapter.serial = serial;
    adapter.description = "Virtual adapter";
    for (const Word& word : words) {
        std::uint64_t value;
        if (word.key == "serial") {
            if (!read.needValue(word)) return false;
            adapter.serial = word.value;
        } else if (word.key == "description") {
            if (!read.needValue(word)) return false;
            adapter.description = word.value;
        } else if (word.key == "com") {
            if (word.hasValue && word.value == "none") {
                adapter.hasComPort = false;
                adapter.comPort = -1;
            } else {
                if (!read.number(word, 0, 0x7FFFFFFF, value)) return false;
                adapter.hasComPort = true;
                adapter.comPort = static_cast<LONG>(value);
            }
        } else if (word.key == "location") {
            if (!read.number(word, 1, 0xFFFFFFFF, value)) return false;
            adapter.location = static_cast<std::uint32_t>(value);
        } else if (word.key == "open") {
            if (word.hasValue && word.value == "ok") {
                adapter.openStatus = FT_OK;
            } else {
                if (!read.number(word, 0, 0xFFFFFFFF, value)) return false;
                adapter.openStatus = static_cast<FT_STATUS>(value);
            }
        } else {
            return read.unknown(word);
        }
    }
    parse.scenario.adapters.push_back(adapter);
    return true;
}

bool readNode(Parse& parse, const std::vector<Word>& given, std::string& problem) {
    std::vector<Word> words = given;
    LineReader read("node", words, problem);
    std::string serial;
    if (!read.unique() || !takeAdapter(read, words, serial)) return false;
    int& firstLine = serial.empty() ? parse.nodeLine : parse.boardNodeLines[serial];
    if (!read.firstOfItsKind(firstLine)) return false;
    BoardSettings* board = serial.empty() ? nullptr : boardOf(parse, read, serial);
    if (!serial.empty() && board == nullptr) return false;
    NodeSettings& node = board != nullptr ? board->node : parse.scenario.node;
    for (const Word& word : words) {
        std::uint64_t value;
        if (word.key == "chip") {
            if (!read.number(word, 0, 0xFFFFFFFF, value)) return false;
            node.chip = static_cast<std::uint32_t>(value);
        } else if (word.key == "loader") {
            if (!read.number(word, 0, 0xFF, value)) return false;
            node.loader = static_cast<std::uint8_t>(value);
        } else if (word.key == "address") {
            if (word.hasValue && word.value == "any") {
                node.anyAddress = true;
            } else {
                if (!read.number(word, 0, 0xFFFF, value)) return false;
                node.anyAddress = false;
                node.address = static_cast<std::uint16_t>(value);
            }
        } else if (word.key == "acks") {
            if (word.hasValue && word.value == "same") node.numberedAcks = false;
            else if (word.hasValue && word.value == "numbered") node.numberedAcks = true;
            else return read.fail("acks must be same or numbered");
        } else if (word.key == "state") {
            if (!read.needValue(word)) return false;
            node.stateFile = word.value;
        } else {
            return read.unknown(word);
        }
    }
    if (board != nullptr) board->hasNode = true;
    firstLine = parse.line;
    return true;
}

/// `flash file=PATH` and `log file=PATH`.
bool readFileName(const char* keyword, int& firstLine, std::string& file, Parse& parse,
                  const std::vector<Word>& words, std::string& problem) {
    LineReader read(keyword, words, problem);
    if (!read.firstOfItsKind(firstLine) || !read.unique()) return false;
    for (const Word& word : words) {
        if (word.key != "file") return read.unknown(word);
        if (!read.needValue(word)) return false;
        file = word.value;
    }
    // Catches both a line without fields and `file=` with nothing after it. No earlier line can
    // have filled the name, as a second one was refused above.
    if (file.empty()) return read.fail("needs file=<path>");
    firstLine = parse.line;
    return true;
}

bool readFlash(Parse& parse, const std::vector<Word>& given, std::string& problem) {
    std::vector<Word> words = given;
    LineReader read("flash", words, problem);
    std::string serial;
    if (!read.unique() || !takeAdapter(read, words, serial)) return false;
    // Without an adapter the file belongs to the scenario as a whole, otherwise to the board of
    // that serial. Both paths pass the shortened words, which no longer hold the adapter field.
    if (serial.empty())
        return readFileName("flash", parse.flashLine, parse.scenario.flashFile, parse, words, problem);
    BoardSettings* board = boardOf(parse, read, serial);
    return board != nullptr &&
           readFileName("flash", parse.boardFlashLines[serial], board->flashFile, parse, words, problem);
}

// Gives readFileName, which takes more arguments, the signature that the keywords table asks for.
bool readLog(Parse& parse, const std::vector<Word>& words, std::string& problem) {
    return readFileName("log", parse.logLine, parse.scenario.logFile, parse, words, problem);
}

bool readFail(Parse& parse, const std::vector<Word>& words, std::string& problem) {
    LineReader read("fail", words, problem);
    // The function name is the first word after the keyword and has no equals sign, so `fail
    // status=3` is refused here and not taken for a function called status.
    if (words.empty() || words[0].hasValue)
        return read.fail("needs a function name first, as in fail FT_Open status=3");
    if (!isExportedFunction(words[0].key))
        return read.fail(quoted(words[0].key) + " is not a function of the virtual adapter");
    if (!read.unique()) return false;
    CallFailure failure;
    failure.line = parse.line;
    failure.function = words[0].key;
    // A flag of its own is needed because 0 is an accepted status, so the value cannot show
    // whether the field was given.
    bool hasStatus = false;
    // Starts at 1, since word 0 is the function name and would be refused as an unknown field.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const Word& word = words[i];
        std::uint64_t value;
        if (word.key == "status") {
            if (!read.number(word, 0, 0xFFFFFFFF, value)) return false;
            failure.status = static_cast<FT_STATUS>(value);
            hasStatus = true;
        } else if (word.key == "occurrence") {
            if (word.hasValue && word.value == "all") {
                failure.every = true;
            } else {
                if (!read.number(word, 1, 0xFFFFFFFF, value)) return false;
                failure.occurrence = static_cast<std::uint32_t>(value);
            }
        } else {
            return read.unknown(word);
        }
    }
    if (!hasStatus) return read.fail("needs status=<n>");
    parse.scenario.failures.push_back(failure);
    return true;
}

bool readFault(Parse& parse, const std::vector<Word>& given, std::string& problem) {
    std::vector<Word> words = given;
    LineReader read("fault", words, problem);
    FaultRule rule;
    if (!read.unique() || !takeAdapter(read, words, rule.adapter)) return false;
    if (!rule.adapter.empty() && !knownAdapter(parse, read, rule.adapter)) return false;
    rule.line = parse.line;
    FaultEffects& effects = rule.effects;
    bool byFrame = false;
    bool hasOccurrence = false;
    for (const Word& word : words) {
        std::uint64_t value;
        if (word.key == "drop" || word.key == "crc" || word.key == "late") {
            if (!read.noValue(word)) return false;
            (word.key == "drop" ? effects.drop : word.key == "crc" ? effects.crc : effects.late) = true;
        } else if (word.key == "frame") {
            if (!read.number(word, 1, 0xFFFFFFFF, value)) return false;
            rule.frame = static_cast<std::uint32_t>(value);
            byFrame = true;
        } else if (word.key == "request") {
            if (!read.needValue(word)) return false;
            if (!parseType(word.value, rule.type))
                return read.fail("request must be a type in hex, like C3, not " + quoted(word.value));
            rule.byRequest = true;
        } else if (word.key == "occurrence") {
            if (!read.number(word, 1, 0xFFFFFFFF, value)) return false;
            rule.occurrence = static_cast<std::uint32_t>(value);
            hasOccurrence = true;
        } else if (word.key == "count") {
            if (word.hasValue && word.value == "all") {
                rule.countAll = true;
            } else {
                if (!read.number(word, 1, 0xFFFFFFFF, value)) return false;
                rule.count = static_cast<std::uint32_t>(value);
            }
        } else if (word.key == "status") {
            if (!read.number(word, 0, 0xFF, value)) return false;
            effects.status = static_cast<std::uint8_t>(value);
        } else if (word.key == "split") {
            if (!read.needValue(word)) return false;
            if (!parsePieces(word.value, effects.split))
                return read.fail("split must be numbers of at least 1 separated by commas, not " +
                                 quoted(word.value));
        } else if (word.key == "raw") {
            if (!read.needValue(word)) return false;
            Bytes raw;
            if (!parseHexBytes(word.value, raw))
                return read.fail("raw must be hex bytes, two digits each, not " + quoted(word.value));
            effects.raw = raw;
        } else if (word.key == "short-write") {
            if (!read.number(word, 0, 0xFFFFFFFF, value)) return false;
            effects.shortWrite = static_cast<std::uint32_t>(value);
        } else if (word.key == "run") {
            if (!read.number(word, 1, 0xFFFFFFFF, value)) return false;
            rule.run = static_cast<std::uint32_t>(value);
        } else {
            return read.unknown(word);
        }
    }
    if (byFrame == rule.byRequest)
        return read.fail(byFrame ? "frame= and request= cannot be combined"
                                 : "needs frame=<n> or request=<type>");
    if (hasOccurrence && !rule.byRequest) return read.fail("occurrence= goes with request=");
    if (effects.raw && effects.status) return read.fail("raw= and status= cannot be combined");
    if (!effects.any())
        return read.fail("needs an effect: drop, crc, late, status=, split=, raw= or short-write=");
    parse.scenario.faults.push_back(rule);
    return true;
}

/// `link [block=<microseconds>] [usb-frame=<microseconds>]`: the timed
/// link model, on; USB frames of 1 ms unless it says otherwise.
bool readLink(Parse& parse, const std::vector<Word>& words, std::string& problem) {
    LineReader read("link", words, problem);
    if (!read.firstOfItsKind(parse.linkLine) || !read.unique()) return false;
    LinkSettings& link = parse.scenario.link;
    // Set before the fields are read, so that a usb-frame field, even one of 0, replaces it. A
    // block time that is not given keeps its default.
    link.usbFrame = fullSpeedFrame;
    for (const Word& word : words) {
        std::uint64_t value;
        if (word.key == "block") {
            if (!read.number(word, 0, 10000000, value)) return false;
            link.blockTime = static_cast<double>(value);
        } else if (word.key == "usb-frame") {
            if (!read.number(word, 0, 1000000, value)) return false;
            link.usbFrame = static_cast<double>(value);
        } else {
            return read.unknown(word);
        }
    }
    // A bare `link` gets here as well, so the word alone turns the model on.
    link.on = true;
    parse.linkLine = parse.line;
    return true;
}

/// `library [comport=supported|unsupported]`: what the library as a whole
/// is like.
bool readLibrary(Parse& parse, const std::vector<Word>& words, std::string& problem) {
    LineReader read("library", words, problem);
    if (!read.firstOfItsKind(parse.libraryLine) || !read.unique()) return false;
    LibrarySettings& library = parse.scenario.library;
    // With no fields the loop does nothing and the line is accepted, leaving the defaults, but it
    // still counts as the one library line allowed.
    for (const Word& word : words) {
        if (word.key != "comport") return read.unknown(word);
        if (!read.needValue(word)) return false;
        if (word.value == "supported") library.comPortNumbers = true;
        else if (word.value == "unsupported") library.comPortNumbers = false;
        else return read.fail("comport must be supported or unsupported, not " + quoted(word.value));
    }
    parse.libraryLine = parse.line;
    return true;
}

// Ties a keyword to its reader. A reader gets the words after the keyword, and returns false with
// the problem filled in when it refuses the line.
struct Keyword {
    const char* name;
    bool (*read)(Parse&, const std::vector<Word>&, std::string&);
};

const Keyword keywords[] = {
    {"adapter", readAdapter}, {"node", readNode}, {"flash", readFlash}, {"log", readLog},
    {"fail", readFail},       {"fault", readFault}, {"link", readLink}, {"library", readLibrary},
};

}  // namespace

bool parseScenario(const std::string& text, Scenario& scenario, ScenarioError& error) {
    // Nothing of an earlier parse may remain, since most readers change only the fields they are
    // given. After a failure the scenario holds what was read up to then, and the error is written
    // only in that case.
    scenario = Scenario();
    Parse parse(scenario);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        ++parse.line;
        // getline cuts at the newline only, so a text with CRLF line ends would leave a carriage
        // return at the end of the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<Word> words;
        std::string problem;
        bool good = splitWords(line, words, problem);
        if (good && !words.empty()) {
            // A copy and not a reference, because the erase below moves the next word into the
            // first place.
            const Word keyword = words.front();
            words.erase(words.begin());
            const Keyword* found = nullptr;
            for (const Keyword& candidate : keywords)
                if (keyword.key == candidate.name) found = &candidate;
            // A keyword with a value, such as `node=1`, is refused even though its name is in the
            // table.
            if (keyword.hasValue || found == nullptr) {
                problem = "unknown keyword " + quoted(keyword.key);
                good = false;
            } else {
                good = found->read(parse, words, problem);
            }
        }
        if (!good) {
            error.line = parse.line;
            error.message = problem;
            return false;
        }
    }
    return true;
}

// Builds a scenario without any text: one adapter with COM port 3 and defaults for the rest. Its
// serial is the one that readAdapter gives to a first adapter that names none. An empty text
// differs from this, as parseScenario then adds no adapter.
Scenario defaultScenario() {
    Scenario scenario;
    AdapterSettings adapter;
    adapter.serial = "VA000001";
    adapter.description = "Virtual JN5168 node";
    adapter.hasComPort = true;
    adapter.comPort = 3;
    scenario.adapters.push_back(adapter);
    return scenario;
}

}  // namespace sim
