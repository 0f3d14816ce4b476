/*
 * Runs the program under test in a folder of the test's own and turns what the run leaves on disk
 * into an Outcome. Both run and runDefault go through start, which clears the last run's log and
 * flash file, sets the environment, calls runProgram, and only then reads the two files back. The
 * log is split into events once; SimLog's queries filter those events afresh on each use and
 * return copies. Calls are taken apart in a second pass, so a malformed call shows up only when a
 * test asks for call records.
 */
#include "harness.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "process.h"

// The build tells where the program and the library folders are.
#ifndef TOLVANE_PROGRAM
#error "TOLVANE_PROGRAM must name the built program"
#endif

namespace fs = std::filesystem;

// fullUsage repeats these lines instead of sharing them, so a change of wording has to be made in
// both.
const char* const banner =
    "Tolvane, Version 1.0\n"
    "Copyright (c) 2026 The Tolvane developers\n"
    "\n";

const char* const fullUsage =
    "Tolvane, Version 1.0\n"
    "Copyright (c) 2026 The Tolvane developers\n"
    "\n"
    "Usage: Tolvane [options]\n"
    "\n"
    "  options:\n"
    "    -p portname ... FTD2XX Serial Number for Open\n"
    "    -s          ... FTD2XX Port Scan\n"
    "    -w filename ... write device (.bin)\n"
    "    -a address  ... device address (*0 - 65534)\n"
    "    -d          ... device information\n"
    "    -h          ... this help\n"
    "\n";

namespace {

std::string libraryFolder(Library library) {
    switch (library) {
    case Library::Virtual: return VIRTUAL_ADAPTER_DIR;
    case Library::WithoutComPort: return VIRTUAL_ADAPTER_WITHOUT_COMPORT_DIR;
    case Library::WithoutLatencyTimer: return VIRTUAL_ADAPTER_WITHOUT_LATENCY_DIR;
    case Library::WithoutChars: return VIRTUAL_ADAPTER_WITHOUT_CHARS_DIR;
    case Library::None: return NO_LIBRARY_DIR;
    }
    return "";
}

// A file that cannot be opened reads as empty text: the iterator over a failed stream equals the
// end at once.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SimLog parseLog(const std::string& text) {
    SimLog log;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        LogEvent event;
        // Lines that do not begin with a number and a kind are dropped. An event with nothing
        // after its kind is kept, with empty text.
        if (!(fields >> event.time >> event.kind)) continue;
        std::getline(fields >> std::ws, event.text);
        log.events.push_back(event);
    }
    return log;
}

// The next word of a call's text from `at` on, moving `at` past it: up to
// a space outside double quotes (a quoted text may hold spaces and \").
std::string nextWord(const std::string& text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t start = at;
    bool quoted = false;
    for (; at < text.size() && (quoted || text[at] != ' '); ++at) {
        if (text[at] == '"') quoted = !quoted;
        else if (quoted && text[at] == '\\') ++at;
    }
    return text.substr(start, std::min(at, text.size()) - start);
}

// Reads the words in order: the name, the arguments up to "->", the status, then the out-fields.
// An empty word means the end of the text; a logged empty string still has its two quotes, so it
// does not end a loop early.
Call parseCall(const LogEvent& event) {
    Call call;
    call.time = event.time;
    call.text = event.text;
    std::size_t at = 0;
    call.name = nextWord(event.text, at);
    // The arrow is consumed here without being stored, so the next word is the status.
    for (std::string word = nextWord(event.text, at); !word.empty() && word != "->"; word = nextWord(event.text, at))
        call.arguments.push_back(word);
    const std::string status = nextWord(event.text, at);
    // Without a status the field keeps its -1; a word that does not start as a number makes stol
    // throw.
    if (!status.empty()) call.status = std::stol(status);
    for (std::string word = nextWord(event.text, at); !word.empty(); word = nextWord(event.text, at)) {
        const std::size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        if (key == "bytes") {
            // The byte list holds spaces, so it is cut from the whole text rather than from the
            // word. In "FT_Write h1 ptr 6 ptr -> 0 sent=6 bytes=05 00", `at` is 42 after the 8
            // letters of "bytes=05", and the value starts at 42 - 8 + 5 + 1 = 40.
            call.fields.emplace_back(key, event.text.substr(at - word.size() + equals + 1));
            break;
        }
        call.fields.emplace_back(key, equals == std::string::npos ? "" : word.substr(equals + 1));
    }
    return call;
}

}  // namespace

// Tells an absent field from one with an empty value, which field() returns alike.
bool Call::has(const std::string& key) const {
    for (const auto& field : fields)
        if (field.first == key) return true;
    return false;
}

std::string Call::field(const std::string& key) const {
    for (const auto& field : fields)
        if (field.first == key) return field.second;
    return "";
}

std::vector<std::uint8_t> Call::bytes() const { return bytesOf(field("bytes")); }

std::vector<Call> SimLog::callRecords() const {
    std::vector<Call> out;
    for (const LogEvent& event : eventsOf("call")) out.push_back(parseCall(event));
    return out;
}

// Every call is parsed before the names are compared, so a bad status in another function's call
// throws here too.
std::vector<Call> SimLog::callsOf(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& call : callRecords())
        if (call.name == name) out.push_back(call);
    return out;
}

SimLog readLog(const std::string& path) {
    return parseLog(readAll(path));
}

std::vector<std::string> SimLog::texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const LogEvent& event : eventsOf(kind)) out.push_back(event.text);
    return out;
}

std::vector<std::string> SimLog::callNames() const {
    std::vector<std::string> out;
    for (const std::string& call : calls()) out.push_back(call.substr(0, call.find(' ')));
    return out;
}

std::vector<LogEvent> SimLog::eventsOf(const std::string& kind) const {
    std::vector<LogEvent> out;
    for (const LogEvent& event : events)
        if (event.kind == kind) out.push_back(event);
    return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char digits[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        if (!out.empty()) out += ' ';
        out += digits;
    }
    return out;
}

// Bytes must be separated by white space: "05 C0" gives two bytes, but "05C0" is one number, cut
// to 0xC0. Text that is not hex makes stoul throw.
std::vector<std::uint8_t> bytesOf(const std::string& hexText) {
    std::vector<std::uint8_t> out;
    std::istringstream in(hexText);
    for (std::string byte; in >> byte;) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

// The random number keeps runs of the same test apart. Names of parameterized tests contain
// slashes, which would otherwise make nested folders.
ProgramTest::ProgramTest() {
    std::random_device random;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    folder = fs::temp_directory_path() / ("tolvane-" + name + "-" + std::to_string(random()));
    fs::create_directories(folder);
}

// A failed test keeps its folder for inspection. The error code keeps a failed removal from
// throwing out of the destructor.
ProgramTest::~ProgramTest() {
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(folder, ignored);
}

std::string ProgramTest::pathOf(const std::string& name) const {
    return (folder / fs::u8path(name)).generic_u8string();
}

// The stream closes on return, so the bytes are flushed before the caller can use the path.
std::string ProgramTest::writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(folder / fs::u8path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return pathOf(name);
}

Outcome ProgramTest::run(const std::string& scenario, const std::vector<std::string>& arguments,
                         Library library, const Streams& streams) const {
    return start(&scenario, arguments, library, streams);
}

Outcome ProgramTest::runDefault(const std::vector<std::string>& arguments) const {
    return start(nullptr, arguments, Library::Virtual, Streams());
}

// A null scenario means none at all; an empty one still gets a scenario file with the flash line.
Outcome ProgramTest::start(const std::string* scenario, const std::vector<std::string>& arguments,
                           Library library, const Streams& streams) const {
    const std::string logPath = pathOf("virtual-adapter.log");
    const std::string flashPath = pathOf("flash.bin");
    std::error_code ignored;
    // A test may run the program twice: a flash file left from the first run would count as
    // written by the second.
    fs::remove(logPath, ignored);
    fs::remove(flashPath, ignored);

    // TOLVANE_D2XX of the caller's environment would pick another library.
    std::vector<std::pair<std::string, std::string>> environment{{"TOLVANE_VIRTUAL_LOG", logPath},
                                                                  {"TOLVANE_D2XX", ""}};
    if (scenario != nullptr) {
        const std::string scenarioPath = pathOf("scenario.txt");
        // The leading newline ends a last line that lacks one. The temporary stream closes with
        // this statement, so the file is complete before the program starts.
        std::ofstream(scenarioPath) << *scenario << "\nflash file=\"" << flashPath << "\"\n";
        environment.emplace_back("TOLVANE_VIRTUAL_SCENARIO", scenarioPath);
    } else {
        // runProgram takes a variable with an empty value out of the child's environment, so a
        // scenario set by the caller does not reach the program.
        environment.emplace_back("TOLVANE_VIRTUAL_SCENARIO", "");
    }

    // On Windows the program finds the library beside itself, so each
    // library folder holds a copy of it; elsewhere the loader's search path
    // points at the folder.
    const std::string libraries = libraryFolder(library);
#ifdef _WIN32
    const std::string program = libraries + "/" + fs::path(TOLVANE_PROGRAM).filename().string();
#else
    const std::string program = TOLVANE_PROGRAM;
    environment.emplace_back("LD_LIBRARY_PATH", libraries);
    environment.emplace_back("DYLD_LIBRARY_PATH", libraries);
#endif

    const Finished finished = runProgram(program, arguments, environment, streams);
    Outcome outcome;
    outcome.exitCode = finished.exitCode;
    outcome.output = finished.output;
    outcome.errors = finished.errors;
    outcome.terminal = finished.terminal;
    outcome.signal = finished.signal;
    outcome.stopped = finished.stopped;
    outcome.stopRefused = finished.stopRefused;
    outcome.log = readLog(logPath);
    // Existence is recorded separately because an empty flash file and a missing one both leave
    // `flash` empty.
    outcome.flashWritten = fs::exists(flashPath);
    if (outcome.flashWritten) {
        const std::string flash = readAll(flashPath);
        outcome.flash.assign(flash.begin(), flash.end());
    }
    return outcome;
}
