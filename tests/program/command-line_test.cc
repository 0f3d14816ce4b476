// The command line and the road of a run, through the built program: what
// each command line prints, its exit status, and what it asked of the
// adapter and the node.
#include <string>
#include <vector>

#include "console.h"
#include "harness.h"

namespace {

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += " \"" + argument + "\"";
    return text;
}

class CommandLine : public ProgramTest {
protected:
    /// Each command line prints the full usage and nothing else, ends with
    /// `exitCode`, and asks nothing of the adapter.
    void expectFullUsageAlone(const std::vector<std::vector<std::string>>& cases, int exitCode) const {
        for (const std::vector<std::string>& arguments : cases) {
            SCOPED_TRACE(joined(arguments));
            const Outcome outcome = runDefault(arguments);
            EXPECT_EQ(outcome.output, fullUsage);
            EXPECT_EQ(outcome.exitCode, exitCode);
            EXPECT_TRUE(outcome.log.calls().empty());
        }
    }
};

const std::string chipReport = "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n";

// Three adapters, so that an index from -p can be told apart.
const char* const threeAdapters =
    "adapter serial=VA000001 com=3\n"
    "adapter serial=VA000002 com=4\n"
    "adapter serial=VA000003 com=5\n";

}  // namespace

// Every way out of the program, with its output and exit status.
TEST_F(CommandLine, EveryWayOutOfTheRun) {
    const std::string missing = pathOf("missing.bin");
    const std::string writeFailed = startLine("JN5168", missing) + "\nError: [0xF2] file open error\n";
    struct Case {
        const char* title;
        std::string scenario;
        Library library;
        std::vector<std::string> arguments;
        std::string output;
        int exitCode;
    } cases[] = {
        {"rejected argument", "adapter", Library::Virtual, {"-x"}, fullUsage, 2},
        {"help", "adapter", Library::Virtual, {"-h"}, fullUsage, 0},
        {"long help", "adapter", Library::Virtual, {"--help"}, fullUsage, 0},
        {"version", "adapter", Library::Virtual, {"--version"}, "Tolvane, Version 1.0\n", 0},
        {"library missing", "adapter", Library::None, {}, std::string(banner) + "FTD2XX Library Not Found.", 1},
        {"scan", "adapter com=3", Library::Virtual, {"-s"},
         std::string(banner) + "Device-0: Port: COM3, Serial: VA000001, Description: Virtual adapter\n", 0},
        {"no adapter to open", "", Library::Virtual, {}, std::string(banner) + "Port Open Failed: \"\"\n", 1},
        {"named port fails to open", "adapter", Library::Virtual, {"-p", "VA000009"},
         std::string(banner) + "Port Open Failed: \"VA000009\"\n", 1},
        {"port opened, nothing asked", "adapter", Library::Virtual, {}, banner, 0},
        {"chip report", "adapter", Library::Virtual, {"-d"}, banner + chipReport, 0},
        {"chip report fails", "adapter\nfault request=C0 status=0xFA", Library::Virtual, {"-d"},
         std::string(banner) + "invalid argument\n", 1},
        {"write fails", "adapter", Library::Virtual, {"-w", missing}, banner + writeFailed, 1},
        {"report succeeds, write fails", "adapter", Library::Virtual, {"-d", "-w", missing},
         banner + chipReport + writeFailed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Outcome outcome = run(c.scenario, c.arguments, c.library);
        EXPECT_EQ(outcome.output, c.output);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
    }
}

// A rejected argument anywhere prints the full usage and ends the run
// before the adapter is touched; standard error names the first rejected
// argument and what was wrong with it. An -a value must be decimal, or
// hexadecimal after 0x, from 0 to 65535.
TEST_F(CommandLine, RejectedCommandLinesOpenNothing) {
    const std::string notAnAddress = "\" is not an address from 0 to 65535\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string errors;
    } cases[] = {
        {{"-x"}, "tolvane: unknown option -x\n"},
        {{"-D"}, "tolvane: unknown option -D\n"},
        {{"-"}, "tolvane: unknown option -\n"},
        {{"-1"}, "tolvane: unknown option -1\n"},
        {{"extra"}, "tolvane: \"extra\": unexpected argument\n"},
        {{""}, "tolvane: \"\": unexpected argument\n"},
        {{"-w", "a.bin", "extra"}, "tolvane: \"extra\": unexpected argument\n"},
        {{"-d", "-x", "-s"}, "tolvane: unknown option -x\n"},
        {{"-x", "-a"}, "tolvane: unknown option -x\n"},
        {{"-h", "-x"}, "tolvane: unknown option -x\n"},
        {{"-a", "-d"}, "tolvane: -a: \"-d" + notAnAddress},  // "-d" is taken as the address
        {{"-a", "abc"}, "tolvane: -a: \"abc" + notAnAddress},
        {{"-a", "-2"}, "tolvane: -a: \"-2" + notAnAddress},
        {{"-a", "65536"}, "tolvane: -a: \"65536" + notAnAddress},
        {{"-a", "70000"}, "tolvane: -a: \"70000" + notAnAddress},
        {{"-a", "0x10000"}, "tolvane: -a: \"0x10000" + notAnAddress},
        {{"-a", "0x"}, "tolvane: -a: \"0x" + notAnAddress},
        {{"-a", "-0x12"}, "tolvane: -a: \"-0x12" + notAnAddress},
        {{"-a", ""}, "tolvane: -a: \"" + notAnAddress},
        {{"-a", "12x"}, "tolvane: -a: \"12x" + notAnAddress},
        {{"-a", " 12"}, "tolvane: -a: \" 12" + notAnAddress},
        {{"-a", "abc", "-a", "5", "-d"}, "tolvane: -a: \"abc" + notAnAddress},  // a later good value does not undo it
        // A value option with nothing after it is never taken as absent: a
        // lost -p would write to adapter 0, whatever board that is.
        {{"-w", "app.bin", "-p"}, "tolvane: -p needs a port\n"},
        {{"-p", "2", "-w"}, "tolvane: -w needs an image file name\n"},
        {{"-w", ""}, "tolvane: -w needs an image file name\n"},
        {{"-d", "-a"}, "tolvane: -a needs an address\n"},
        {{"-a", "7", "-d", "-a"}, "tolvane: -a needs an address\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        Streams streams;
        streams.errorsKept = true;
        const Outcome outcome = run("adapter", c.arguments, Library::Virtual, streams);
        EXPECT_EQ(outcome.output, fullUsage);
        EXPECT_EQ(outcome.errors, c.errors);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_TRUE(outcome.log.calls().empty());
    }
}

// -a 0x1234 is -a 4660: the same frames go out.
TEST_F(CommandLine, HexadecimalAddressIsTheSameAddress) {
    const Outcome decimal = run("adapter\nnode address=4660", {"-a", "4660", "-d"});
    const Outcome hexadecimal = run("adapter\nnode address=4660", {"-a", "0x1234", "-d"});
    const Outcome upper = run("adapter\nnode address=4660", {"-a", "0X1234", "-d"});
    EXPECT_EQ(decimal.output, std::string(banner) + chipReport);
    EXPECT_EQ(hexadecimal.output, decimal.output);
    EXPECT_EQ(upper.output, decimal.output);
    std::vector<std::string> frames;
    for (const LogEvent& event : decimal.log.framesToNode()) frames.push_back(event.text);
    EXPECT_EQ(frames, std::vector<std::string>{"05 00 12 34 C0 E3"});
    for (const Outcome* other : {&hexadecimal, &upper}) {
        std::vector<std::string> theirs;
        for (const LogEvent& event : other->log.framesToNode()) theirs.push_back(event.text);
        EXPECT_EQ(theirs, frames);
    }
}

// -h prints the full usage wherever it stands, and asks nothing of the
// adapter.
TEST_F(CommandLine, HelpPrintsTheFullUsage) {
    const std::vector<std::vector<std::string>> cases = {{"-h"}, {"-hx"}, {"-d", "-h"}, {"-s", "-h", "-w", "a.bin"}};
    expectFullUsageAlone(cases, 0);
}

// With no library on the search path the command line is still judged
// first; everything else ends in the library message, the scan included.
TEST_F(CommandLine, MissingLibrary) {
    const std::string notFound = std::string(banner) + "FTD2XX Library Not Found.";
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        int exitCode;
    } cases[] = {
        {{}, notFound, 1},
        {{"-s"}, notFound, 1},
        {{"-d", "-w", "a.bin"}, notFound, 1},
        {{"-x"}, fullUsage, 2},
        {{"-h"}, fullUsage, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const Outcome outcome = run("adapter", c.arguments, Library::None);
        EXPECT_EQ(outcome.output, c.output);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        // No library was loaded, so none could log.
        EXPECT_TRUE(outcome.log.events.empty());
    }
}

// -s lists the adapters and ends the run: -p, -a, -d and -w do nothing.
TEST_F(CommandLine, ScanEndsTheRun) {
    const Outcome outcome = run("adapter com=3", {"-s", "-d", "-w", "a.bin", "-p", "1", "-a", "7"});
    EXPECT_EQ(outcome.output,
              std::string(banner) + "Device-0: Port: COM3, Serial: VA000001, Description: Virtual adapter\n");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.log.calls(), (std::vector<std::string>{
                                       "FT_ListDevices ptr NULL 0x80000000 -> 0 count=1",
                                       "FT_Open 0 ptr -> 0 handle=h1",
                                       "FT_GetComPortNumber h1 ptr -> 0 port=3",
                                       "FT_Close h1 -> 0",
                                       "FT_Open 0 ptr -> 0 handle=h2",
                                       "FT_GetComPortNumber h2 ptr -> 0 port=3",
                                       "FT_Close h2 -> 0",
                                       "FT_ListDevices 0 ptr 0x40000001 -> 0 text=\"VA000001\"",
                                       "FT_ListDevices 0 ptr 0x40000002 -> 0 text=\"Virtual adapter\"",
                                   }));
    EXPECT_TRUE(outcome.log.framesToNode().empty());
}

// Which adapter -p opens when it is given twice or not at all: the port is
// opened, nothing reaches the node, the port is closed and the library
// unloaded after the last call.
TEST_F(CommandLine, PortOptionTwiceOrNotAtAll) {
    struct Case {
        std::vector<std::string> arguments;
        const char* open;
    } cases[] = {
        {{}, "FT_Open 0 ptr -> 0 handle=h1"},
        {{"-p", ""}, "FT_Open 0 ptr -> 0 handle=h1"},
        {{"-p", "1", "-p", "2"}, "FT_Open 2 ptr -> 0 handle=h1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const Outcome outcome = run(threeAdapters, c.arguments);
        EXPECT_EQ(outcome.output, banner);
        EXPECT_EQ(outcome.exitCode, 0);
        const std::vector<std::string> calls = outcome.log.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), c.open);
        EXPECT_EQ(calls.back(), "FT_Close h1 -> 0");
        EXPECT_TRUE(outcome.log.framesToNode().empty());
        ASSERT_FALSE(outcome.log.events.empty());
        EXPECT_EQ(outcome.log.events.back().kind, "library");
        EXPECT_EQ(outcome.log.events.back().text, "unload");
    }
}

// The device address as the node receives it in the version request:
// high byte first, the later -a winning, and -d recognised by its second
// character alone.
TEST_F(CommandLine, AddressReachesTheNode) {
    struct Case {
        std::vector<std::string> arguments;
        const char* frame;
    } cases[] = {
        {{"-d"}, "05 00 00 00 C0 C5"},
        {{"-dx"}, "05 00 00 00 C0 C5"},
        {{"-a", "4660", "-d"}, "05 00 12 34 C0 E3"},
        {{"-a", "65534", "-d"}, "05 00 FF FE C0 C4"},
        {{"-a", "65535", "-d"}, "05 00 FF FF C0 C5"},
        {{"-a", "1", "-a", "2", "-d"}, "05 00 00 02 C0 C7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const Outcome outcome = runDefault(c.arguments);
        EXPECT_EQ(outcome.output, banner + chipReport);
        EXPECT_EQ(outcome.exitCode, 0);
        const std::vector<LogEvent> frames = outcome.log.framesToNode();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames.front().text, c.frame);
    }
}
