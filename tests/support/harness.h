// Running the built tolvane program against the virtual adapter, and
// reading what the virtual node saw. What the tests expect is built with
// frames.h (frames, checksums), images.h (image files, flash, scenarios)
// and console.h (the lines a write prints).
#ifndef TOLVANE_TESTS_HARNESS_H
#define TOLVANE_TESTS_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

/// Which D2XX library the program finds.
enum class Library {
    Virtual,              // the virtual adapter
    WithoutComPort,       // the virtual adapter lacking FT_GetComPortNumber
    WithoutLatencyTimer,  // the virtual adapter lacking FT_SetLatencyTimer
    WithoutChars,         // the virtual adapter lacking FT_SetChars
    None,                 // no D2XX library at all
};

/// One line of the virtual adapter's log: "<time ms> <kind> <text>".
struct LogEvent {
    double time = 0;   // ms since the library was loaded
    std::string kind;  // call, frame>, frame<, node, library, scenario
    std::string text;  // the rest of the line
};

/// One "call" event taken apart. The text
/// "FT_Write h1 ptr 6 ptr -> 0 sent=6 bytes=05 00 00 00 C0 C5" has the name
/// FT_Write, the arguments h1 ptr 6 ptr, the status 0 and the fields sent=6
/// and bytes=05 00 00 00 C0 C5. Values are as logged: a quoted text keeps
/// its quotes, and `bytes`, always the last field, runs to the line's end.
struct Call {
    double time = 0;   // when the call returned, ms
    std::string text;  // the event's whole text
    std::string name;  // e.g. "FT_Write"
    std::vector<std::string> arguments;
    long status = -1;  // the D2XX status it returned
    std::vector<std::pair<std::string, std::string>> fields;  // the out-fields, in order

    bool has(const std::string& key) const;
    /// A field's value; empty when the call has no such field.
    std::string field(const std::string& key) const;
    /// The bytes of the `bytes=` field; none without one.
    std::vector<std::uint8_t> bytes() const;
};

/// The virtual adapter's log of one run.
struct SimLog {
    std::vector<LogEvent> events;

    /// The text of every event of one kind, in order.
    std::vector<std::string> texts(const std::string& kind) const;
    /// Every "call" event's text, e.g. "FT_Open 0 ptr -> 0 handle=h1".
    std::vector<std::string> calls() const { return texts("call"); }
    /// The names of the calls, e.g. "FT_Open".
    std::vector<std::string> callNames() const;
    /// Every "call" event, taken apart.
    std::vector<Call> callRecords() const;
    /// The calls of one function, e.g. "FT_Purge", taken apart.
    std::vector<Call> callsOf(const std::string& name) const;
    /// Every event of one kind, in order.
    std::vector<LogEvent> eventsOf(const std::string& kind) const;
    /// The frames that reached the node ("frame>"), as hex text.
    std::vector<LogEvent> framesToNode() const { return eventsOf("frame>"); }
    /// The replies the node put on the line ("frame<").
    std::vector<LogEvent> repliesFromNode() const { return eventsOf("frame<"); }
};

/// Reads a log file in the virtual adapter's format; empty when there is none.
SimLog readLog(const std::string& path);

/// What one run of the program left behind.
struct Outcome {
    int exitCode = -1;
    std::string output;        // standard output
    std::string errors;        // standard error, when the streams kept it
    std::string terminal;      // what reached the terminal, when the streams had one
    int signal = 0;            // the signal that ended the program, if one did
    bool stopped = false;      // the streams' stop was sent
    bool stopRefused = false;  // the streams' stop cannot be sent on this system
    SimLog log;
    bool flashWritten = false; // the node committed an image
    std::vector<std::uint8_t> flash;
};

/// Upper-case hex bytes separated by single spaces: "05 00 00 00 C0 C5".
std::string hex(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> bytesOf(const std::string& hexText);

/// The banner that opens nearly every run's output.
extern const char* const banner;
/// The full usage: the banner and the option list.
extern const char* const fullUsage;

/// A fixture with a fresh folder of its own for each test.
class ProgramTest : public ::testing::Test {
protected:
    ProgramTest();
    ~ProgramTest() override;

    /// A path in the test's folder, with forward slashes; names and paths
    /// are UTF-8 text on Windows, bytes elsewhere.
    std::string pathOf(const std::string& name) const;
    /// Writes a file into the test's folder; returns its path.
    std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

    /// Runs the program with `arguments` against a virtual adapter that
    /// plays `scenario` (the harness adds the flash file and the log), its
    /// standard streams connected as `streams` says.
    Outcome run(const std::string& scenario, const std::vector<std::string>& arguments,
                Library library = Library::Virtual, const Streams& streams = Streams()) const;
    /// The same without any scenario: the virtual adapter's default.
    Outcome runDefault(const std::vector<std::string>& arguments) const;

private:
    Outcome start(const std::string* scenario, const std::vector<std::string>& arguments, Library library,
                  const Streams& streams) const;
    std::filesystem::path folder;
};

#endif  // TOLVANE_TESTS_HARNESS_H
