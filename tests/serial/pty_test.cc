// The built tolvane on the serial-port library (TOLVANE_D2XX), on the slave
// side of a pseudo-terminal whose master the virtual node (pty-node) holds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"
#include "console.h"
#include "harness.h"
#include "images.h"
#include "platform/platform.h"
#include "process.h"
#include "pty-node-process.h"
#include "terminal-layer.h"

namespace {

// The version request to address 0 and its repeat frame.
const std::string versionRequest = "05 00 00 00 C0 C5";
const std::string versionRepeat = "04 40 00 00 44";
const std::string jn5168 = "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n";

// What the node saw of one run of the program.
struct PtyOutcome {
    Finished program;
    SimLog log;
    bool flashWritten = false;
    Bytes flash;
};

class SerialPort : public ProgramTest {
protected:
    ~SerialPort() override { stopNode(); }

    // Starts the node on `scenario`; returns the slave's path.
    std::string startNode(const std::string& scenario) {
        return startPtyNode(scenario, pathOf("scenario.txt"), pathOf("node.log"), pathOf("flash.bin"), node);
    }

    void stopNode() { stopPtyNode(node); }

    static Finished tolvane(const std::vector<std::string>& arguments, const Streams& streams = Streams()) {
        return runProgram(TOLVANE_PROGRAM_FILE, arguments,
                          {{"TOLVANE_D2XX", SERIAL_LIBRARY}, {"LD_LIBRARY_PATH", ""}}, streams);
    }

    // Runs the program against a node that plays `scenario`, with "-p" and
    // the slave's path before `arguments`.
    PtyOutcome run(const std::string& scenario, std::vector<std::string> arguments,
                   const Streams& streams = Streams()) {
        PtyOutcome outcome;
        const std::string slave = startNode(scenario);
        EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
        arguments.insert(arguments.begin(), {"-p", slave});
        outcome.program = tolvane(arguments, streams);
        stopNode();
        outcome.log = readLog(pathOf("node.log"));
        std::ifstream flash(pathOf("flash.bin"), std::ios::binary);
        outcome.flashWritten = static_cast<bool>(flash);
        outcome.flash.assign(std::istreambuf_iterator<char>(flash), std::istreambuf_iterator<char>());
        return outcome;
    }

    pid_t node = -1;
};

}  // namespace

// A chip report through the pty, and the line the library set up for it:
// 1,000,000 baud, 8N1, raw (no echo, signal characters, XON/XOFF, CR/LF
// translation or output processing).
TEST_F(SerialPort, ReportsTheChipOnARawLine) {
    const PtyOutcome outcome = run("node chip=0x07030008", {"-d"});
    EXPECT_EQ(outcome.program.output, banner + jn5168);
    EXPECT_EQ(outcome.program.exitCode, 0);
    EXPECT_EQ(outcome.log.texts("frame>"), std::vector<std::string>{versionRequest});
    const std::string format = "bits=8 parity=none stop=1 rtscts=off clocal=on cread=on echo=off canonical=off "
                               "signals=off xonxoff=off crlf=off strip=off output=raw";
    std::vector<std::string> lines = outcome.log.texts("line");
    if (!terminalLayer().highRates) {  // under qemu the rate does not arrive (terminal-layer.h)
        for (std::string& line : lines) line = line.substr(std::min(line.find("bits="), line.size()));
        EXPECT_EQ(lines, std::vector<std::string>{format});
    } else {
        EXPECT_EQ(lines, std::vector<std::string>{"speed=1000000 in=1000000 " + format});
    }
}

// 20 KiB through the pty: the flash holds exactly the image.
TEST_F(SerialPort, WritesAnImage) {
    const Bytes image = pattern(20 * 1024);
    const std::string path = writeFile("app.bin", imageFile(0x0008, image));
    const PtyOutcome outcome = run("node chip=0x07030008", {"-w", path});
    EXPECT_EQ(lastProgressOnly(outcome.program.output),
              banner + startLine("JN5168", path) + "Progress:  20480/ 20480\r\nSuccess\n");
    EXPECT_EQ(outcome.program.exitCode, 0);
    ASSERT_TRUE(outcome.flashWritten);
    EXPECT_EQ(outcome.flash, padded(image));
}

// Standard output closed at the start never becomes the port: nothing of
// the program's own lines reaches the node, and the write goes through.
TEST_F(SerialPort, ClosedStandardStreamIsNeverThePort) {
    const Bytes image = pattern(20 * 1024);
    const std::string path = writeFile("app.bin", imageFile(0x0008, image));
    const std::string lines = "57 72 69 74 65";  // "Write", as the log spells bytes
    {
        Streams streams;
        streams.outputClosed = true;
        const PtyOutcome outcome = run("node chip=0x07030008\nfault request=C3 occurrence=3 drop", {"-w", path},
                                       streams);
        EXPECT_EQ(outcome.program.exitCode, 0);
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(image));
        for (const std::string& frame : outcome.log.texts("frame>")) EXPECT_EQ(frame.find(lines), std::string::npos);
    }
}

// Ctrl-C in the middle of a write, to a node that outlives the run as a
// real one does: the node refuses the closing finish and commits nothing,
// its update is closed, and the next write at its own address succeeds.
TEST_F(SerialPort, InterruptedWriteLeavesTheNodeReady) {
    const Bytes image = pattern(20 * 1024);
    const std::string path = writeFile("app.bin", imageFile(0x0008, image));
    // The 12th block's reply is lost three times: three read time-outs.
    const std::string slave = startNode("node chip=0x07030008 address=4660\nfault request=C3 occurrence=12 drop count=3");
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;

    Streams interrupting;
    interrupting.stop = Stop::Interrupt;
    interrupting.stopWhen = "Progress:";
    const Finished interrupted = tolvane({"-p", slave, "-a", "4660", "-w", path}, interrupting);
    EXPECT_TRUE(interrupted.stopped);
    EXPECT_EQ(interrupted.signal, SIGINT);
    EXPECT_EQ(interrupted.output,
              banner + startLine("JN5168", path) + "Progress:   1056/ 20480\r\nError: [0xFE] interrupted\n");

    const Finished again = tolvane({"-p", slave, "-a", "4660", "-w", path});
    EXPECT_EQ(lastProgressOnly(again.output),
              banner + startLine("JN5168", path) + "Progress:  20480/ 20480\r\nSuccess\n");
    EXPECT_EQ(again.exitCode, 0);
    stopNode();

    const SimLog log = readLog(pathOf("node.log"));
    const std::vector<std::string> events = log.texts("node");
    std::size_t refused = 0, commits = 0;
    for (const std::string& event : events) {
        refused += event == "reject finish crc";
        commits += event.rfind("commit ", 0) == 0;
    }
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(commits, 1u);
    std::ifstream flash(pathOf("flash.bin"), std::ios::binary);
    const Bytes written{std::istreambuf_iterator<char>(flash), std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, padded(image));
}

// A reply lost on the line: the program asks again with the repeat frame
// once the 1000 ms read time-out has run out, and the report goes through.
TEST_F(SerialPort, RepeatsAfterTheReadTimeout) {
    const PtyOutcome outcome = run("node chip=0x07030008\nfault request=C0 drop", {"-d"});
    EXPECT_EQ(outcome.program.output, banner + jn5168);
    EXPECT_EQ(outcome.program.exitCode, 0);
    const std::vector<LogEvent> frames = outcome.log.framesToNode();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].text, versionRequest);
    EXPECT_EQ(frames[1].text, versionRepeat);
    EXPECT_GE(frames[1].time - frames[0].time, 1000.0);
    EXPECT_EQ(outcome.log.texts("frame<").front(), "dropped");
}

// Names that are no serial port: a device that does not exist, one that is
// no terminal, a plain file, a serial number no port has.
TEST_F(SerialPort, PortsThatDoNotOpen) {
    const std::string file = writeFile("plain-file", {1, 2, 3});
    for (const std::string& name : {std::string("/dev/tolvane-no-such-port"), std::string("/dev/null"), file,
                                    std::string("NOSUCHSERIAL")}) {
        SCOPED_TRACE(name);
        const Finished finished = tolvane({"-p", name, "-d"});
        EXPECT_EQ(finished.output, std::string(banner) + "Port Open Failed: \"" + name + "\"\n");
        EXPECT_EQ(finished.exitCode, 1);
    }
}

// A port that one program holds does not open for another: here the test
// process holds it through the library.
TEST_F(SerialPort, PortInUseDoesNotOpen) {
    const std::string slave = startNode("node chip=0x07030008");
    const platform::Library library = platform::loadLibrary(SERIAL_LIBRARY);
    ASSERT_NE(library, nullptr);
    const auto openEx = reinterpret_cast<decltype(&::FT_OpenEx)>(platform::findSymbol(library, "FT_OpenEx"));
    const auto closePort = reinterpret_cast<decltype(&::FT_Close)>(platform::findSymbol(library, "FT_Close"));
    FT_HANDLE held = nullptr;
    ASSERT_EQ(openEx(const_cast<char*>(slave.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &held), FT_OK);

    const Finished second = tolvane({"-p", slave, "-d"});
    EXPECT_EQ(second.output, std::string(banner) + "Port Open Failed: \"" + slave + "\"\n");
    EXPECT_EQ(second.exitCode, 1);

    EXPECT_EQ(closePort(held), FT_OK);
    const Finished after = tolvane({"-p", slave, "-d"});
    EXPECT_EQ(after.output, banner + jn5168);
    platform::freeLibrary(library);
}

// The scan lists what the library lists: the USB serial ports of this
// machine, if any, each by its serial number and product text with no COM
// port (or as an open failure, when another program holds it).
TEST_F(SerialPort, ScanListsThePorts) {
    const platform::Library library = platform::loadLibrary(SERIAL_LIBRARY);
    ASSERT_NE(library, nullptr);
    const auto listDevices =
        reinterpret_cast<decltype(&::FT_ListDevices)>(platform::findSymbol(library, "FT_ListDevices"));
    const auto openPort = reinterpret_cast<decltype(&::FT_Open)>(platform::findSymbol(library, "FT_Open"));
    const auto closePort = reinterpret_cast<decltype(&::FT_Close)>(platform::findSymbol(library, "FT_Close"));
    DWORD count = 0;
    ASSERT_EQ(listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    std::string expected = banner;
    for (DWORD i = 0; i < count; ++i) {
        FT_HANDLE handle = nullptr;
        if (openPort(static_cast<int>(i), &handle) != FT_OK) {
            expected += "Device-" + std::to_string(i) + ": -- Open failure --\n";
            continue;
        }
        closePort(handle);
        char serial[64] = "(null)";
        char product[64] = "(null)";
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the index goes in the pointer
        PVOID index = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(i));
        listDevices(index, serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
        listDevices(index, product, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
        expected += "Device-" + std::to_string(i) + ": Port: (null), Serial: " + serial +
                    ", Description: " + product + "\n";
    }
    platform::freeLibrary(library);

    const Finished finished = tolvane({"-s"});
    EXPECT_EQ(finished.output, expected);
    EXPECT_EQ(finished.exitCode, 0);
}

// TOLVANE_TRACE=1: each step on standard error, in order (the checks and
// what they found, the claim, each line set and read back, the close);
// standard output as without it. Unset, the library says nothing.
TEST_F(SerialPort, TracesEachStep) {
    const std::string slave = startNode("node chip=0x07030008");
    Streams streams;
    streams.errorsKept = true;
    const Finished traced = runProgram(TOLVANE_PROGRAM_FILE, {"-p", slave, "-d"},
                                       {{"TOLVANE_D2XX", SERIAL_LIBRARY}, {"LD_LIBRARY_PATH", ""}, {"TOLVANE_TRACE", "1"}},
                                       streams);
    stopNode();
    EXPECT_EQ(traced.output, banner + jn5168);
    EXPECT_EQ(traced.exitCode, 0);
    const std::string step = "tolvane-serial: " + slave + ": ";
    std::size_t at = 0;
    for (const std::string& wanted :
         {step + "exists: a character device", step + "not the program's own terminal", step + "no UUCP lock file",
          step + "no other process seen with it open", step + "opened", step + "exclusive flag (TIOCEXCL) set",
          step + "claimed: no other process has it open", step + "set 9600 baud 8N1, no flow control",
          step + "read back ", step + "set 1000000 baud 8N1", step + "closed, put back as found"}) {
        SCOPED_TRACE(wanted);
        const std::size_t found = traced.errors.find(wanted, at);
        ASSERT_NE(found, std::string::npos) << traced.errors;
        at = found + wanted.size();
    }
    // The rate reads back through termios2, which qemu's user mode lacks
    // (terminal-layer.h): there the read-back says "?".
    if (terminalLayer().customRates) {
        EXPECT_NE(traced.errors.find(step + "read back 9600 baud 8N1"), std::string::npos);
        EXPECT_NE(traced.errors.find(step + "read back 1000000 baud 8N1"), std::string::npos);
    }

    const Finished quiet = runProgram(TOLVANE_PROGRAM_FILE, {"-p", "/dev/null", "-d"},
                                      {{"TOLVANE_D2XX", SERIAL_LIBRARY}, {"LD_LIBRARY_PATH", ""}}, streams);
    EXPECT_EQ(quiet.errors.find("tolvane-serial:"), std::string::npos) << quiet.errors;
    const Finished refused = runProgram(TOLVANE_PROGRAM_FILE, {"-p", "/dev/null", "-d"},
                                        {{"TOLVANE_D2XX", SERIAL_LIBRARY}, {"LD_LIBRARY_PATH", ""}, {"TOLVANE_TRACE", "1"}},
                                        streams);
    EXPECT_EQ(refused.output, quiet.output);
    EXPECT_NE(refused.errors.find("tolvane-serial: /dev/null: exists: a character device 1:3"), std::string::npos)
        << refused.errors;
}
