// Opening the serial port through the built program: how a port name is
// resolved to an adapter, call by call, and how the line is set up.
#include <cstddef>
#include <string>
#include <vector>

#include "harness.h"

namespace {

class Port : public ProgramTest {};

// The line set-up that follows a successful open of `handle`.
std::vector<std::string> setUpCalls(const std::string& handle) {
    return {
        "FT_SetDivisor " + handle + " 3 -> 0",
        "FT_SetDataCharacteristics " + handle + " 8 0 0 -> 0",
        "FT_SetRts " + handle + " -> 0",
        "FT_SetDtr " + handle + " -> 0",
        "FT_SetTimeouts " + handle + " 1000 1000 -> 0",
        "FT_Purge " + handle + " 3 -> 0 purged=0",
        "FT_SetBitMode " + handle + " 0 0 -> 0",
        "FT_SetLatencyTimer " + handle + " 2 -> 0",
    };
}

std::vector<std::string> slice(const std::vector<std::string>& calls, std::size_t from, std::size_t count) {
    if (from >= calls.size()) return {};
    const std::size_t end = from + count < calls.size() ? from + count : calls.size();
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(from),
                                    calls.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

// The set-up calls, with their arguments, in order, right after the open:
// the seven of the line, then the latency timer; the port is closed at the
// end of the run.
TEST_F(Port, LineIsSetUpRightAfterTheOpen) {
    const Outcome outcome = runDefault({});
    EXPECT_EQ(outcome.output, banner);
    EXPECT_EQ(outcome.exitCode, 0);
    const std::vector<std::string> calls = outcome.log.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "FT_Open 0 ptr -> 0 handle=h1");
    EXPECT_EQ(slice(calls, 1, 8), setUpCalls("h1"));
    EXPECT_EQ(calls.back(), "FT_Close h1 -> 0");
}

// A set-up call that fails is ignored: the rest still follow and the run
// goes on with the open port.
TEST_F(Port, FailingSetUpCallsAreIgnored) {
    const Outcome outcome = run(
        "adapter\n"
        "fail FT_SetDivisor status=4\n"
        "fail FT_SetTimeouts status=4\n",
        {"-d"});
    EXPECT_EQ(outcome.output, std::string(banner) + "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n");
    EXPECT_EQ(outcome.exitCode, 0);
    const std::vector<std::string> calls = outcome.log.calls();
    std::vector<std::string> expected = setUpCalls("h1");
    expected[0] = "FT_SetDivisor h1 3 -> 4";
    expected[4] = "FT_SetTimeouts h1 1000 1000 -> 4";
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "FT_Open 0 ptr -> 0 handle=h1");
    EXPECT_EQ(slice(calls, 1, 8), expected);
}

// A library that opens its device on the first set-up call and finds it
// held answers FT_DEVICE_NOT_OPENED there: the port did not open, nothing
// more is set up or sent, and the reason names the status.
TEST_F(Port, DeviceRefusedAtTheFirstSetUpCallDidNotOpen) {
    Streams streams;
    streams.errorsKept = true;
    const Outcome outcome = run("adapter\nfail FT_SetDivisor status=3\n", {"-p", "0", "-d"}, Library::Virtual, streams);
    EXPECT_EQ(outcome.output, std::string(banner) + "Port Open Failed: \"0\"\n");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.errors.find("FT_DEVICE_NOT_OPENED"), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.log.calls(), (std::vector<std::string>{"FT_Open 0 ptr -> 0 handle=h1",
                                                             "FT_SetDivisor h1 3 -> 3", "FT_Close h1 -> 0"}));
}

// Each form of port name, with the exact calls that resolve it: a device
// index, "COM" and a port number (any case), or a serial number. When a
// device opens, the set-up follows at once; when none does, nothing else is
// called and the run reports the name.
TEST_F(Port, NamesResolveToAdapters) {
    const std::string twoPorts =
        "adapter serial=VA000001 com=3\n"
        "adapter serial=VA000002 com=7\n";
    const std::vector<std::string> searchForCom7 = {
        "FT_ListDevices ptr NULL 0x80000000 -> 0 count=2",
        "FT_Open 0 ptr -> 0 handle=h1",
        "FT_GetComPortNumber h1 ptr -> 0 port=3",
        "FT_Close h1 -> 0",
        "FT_Open 1 ptr -> 0 handle=h2",
        "FT_GetComPortNumber h2 ptr -> 0 port=7",
        "FT_Close h2 -> 0",
        "FT_Open 1 ptr -> 0 handle=h3",
    };
    struct Case {
        const char* title;
        std::string scenario;
        std::vector<std::string> arguments;
        std::vector<std::string> resolution;  // ends with the open that succeeded, if one did
        const char* opened;                    // the handle, or nullptr when nothing opened
        Library library;
    } cases[] = {
        {"no name: index 0", twoPorts, {}, {"FT_Open 0 ptr -> 0 handle=h1"}, "h1", Library::Virtual},
        {"empty name: index 0", twoPorts, {"-p", ""}, {"FT_Open 0 ptr -> 0 handle=h1"}, "h1", Library::Virtual},
        {"digits", twoPorts, {"-p", "1"}, {"FT_Open 1 ptr -> 0 handle=h1"}, "h1", Library::Virtual},
        {"digits of no adapter: no other form tried", twoPorts, {"-p", "3"}, {"FT_Open 3 ptr -> 2"}, nullptr,
         Library::Virtual},
        {"com7", twoPorts, {"-p", "com7"}, searchForCom7, "h3", Library::Virtual},
        {"COM7", twoPorts, {"-p", "COM7"}, searchForCom7, "h3", Library::Virtual},
        {"Com07", twoPorts, {"-p", "Com07"}, searchForCom7, "h3", Library::Virtual},
        {"COM alone is port 0", "adapter com=5\nadapter com=0\n", {"-p", "COM"},
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=2",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 0 port=5",
             "FT_Close h1 -> 0",
             "FT_Open 1 ptr -> 0 handle=h2",
             "FT_GetComPortNumber h2 ptr -> 0 port=0",
             "FT_Close h2 -> 0",
             "FT_Open 1 ptr -> 0 handle=h3",
         },
         "h3", Library::Virtual},
        {"an index beyond an int names no device", twoPorts, {"-p", "4294967296"}, {}, nullptr,
         Library::Virtual},
        {"a COM number beyond a LONG is no port: only a serial number", "adapter com=none\n",
         {"-p", "COM4294967295"}, {"FT_OpenEx \"COM4294967295\" 0x00000001 ptr -> 2"}, nullptr,
         Library::Virtual},
        {"COM7x is only a serial number", twoPorts, {"-p", "COM7x"},
         {"FT_OpenEx \"COM7x\" 0x00000001 ptr -> 2"}, nullptr, Library::Virtual},
        {"serial number", twoPorts, {"-p", "VA000002"},
         {"FT_OpenEx \"VA000002\" 0x00000001 ptr -> 0 handle=h1"}, "h1", Library::Virtual},
        {"COM port that no adapter has", "adapter com=3\nadapter com=none\nadapter open=3\n", {"-p", "COM9"},
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=3",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 0 port=3",
             "FT_Close h1 -> 0",
             "FT_Open 1 ptr -> 0 handle=h2",
             "FT_GetComPortNumber h2 ptr -> 0 port=-1",
             "FT_Close h2 -> 0",
             "FT_Open 2 ptr -> 3",
             "FT_OpenEx \"COM9\" 0x00000001 ptr -> 2",
         },
         nullptr, Library::Virtual},
        {"COM name that no port has but a serial number does", "adapter com=3\nadapter serial=COM9\n",
         {"-p", "COM9"},
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=2",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 0 port=3",
             "FT_Close h1 -> 0",
             "FT_Open 1 ptr -> 0 handle=h2",
             "FT_GetComPortNumber h2 ptr -> 0 port=-1",
             "FT_Close h2 -> 0",
             "FT_OpenEx \"COM9\" 0x00000001 ptr -> 0 handle=h3",
         },
         "h3", Library::Virtual},
        {"matching adapter fails to open: the search goes on",
         "adapter com=7\nadapter com=7\nfail FT_Open status=3 occurrence=2\n", {"-p", "COM7"},
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=2",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 0 port=7",
             "FT_Close h1 -> 0",
             "FT_Open 0 ptr -> 3",
             "FT_Open 1 ptr -> 0 handle=h2",
             "FT_GetComPortNumber h2 ptr -> 0 port=7",
             "FT_Close h2 -> 0",
             "FT_Open 1 ptr -> 0 handle=h3",
         },
         "h3", Library::Virtual},
        {"only matching adapter fails to open", "adapter com=7\nfail FT_Open status=3 occurrence=2\n",
         {"-p", "COM7"},
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=1",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 0 port=7",
             "FT_Close h1 -> 0",
             "FT_Open 0 ptr -> 3",
             "FT_OpenEx \"COM7\" 0x00000001 ptr -> 2",
         },
         nullptr, Library::Virtual},
        {"library without FT_GetComPortNumber: COM3 falls back to a serial number", "adapter com=3",
         {"-p", "COM3"},
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=1",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_Close h1 -> 0",
             "FT_OpenEx \"COM3\" 0x00000001 ptr -> 2",
         },
         nullptr, Library::WithoutComPort},
        // FTDI's library for Linux: FT_GetComPortNumber answers
        // FT_NOT_SUPPORTED for every adapter, whatever port it has. The
        // first such answer ends the search: no other adapter is opened.
        {"library without COM port numbers: COM1 matches no adapter, then is a serial number",
         "library comport=unsupported\nadapter serial=A1 com=1\nadapter serial=B2 com=2\n", {"-p", "COM1"},
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=2",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 17",
             "FT_Close h1 -> 0",
             "FT_OpenEx \"COM1\" 0x00000001 ptr -> 2",
         },
         nullptr, Library::Virtual},
        {"library without COM port numbers: an adapter that does not open is passed over until one answers",
         "library comport=unsupported\nadapter serial=A1 open=3\nadapter serial=B2\nadapter serial=C3\n",
         {"-p", "COM1"},
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=3",
             "FT_Open 0 ptr -> 3",
             "FT_Open 1 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 17",
             "FT_Close h1 -> 0",
             "FT_OpenEx \"COM1\" 0x00000001 ptr -> 2",
         },
         nullptr, Library::Virtual},
        {"library without COM port numbers: a serial number opens its adapter",
         "library comport=unsupported\nadapter serial=A1 com=1\nadapter serial=B2 com=2\n", {"-p", "B2"},
         {"FT_OpenEx \"B2\" 0x00000001 ptr -> 0 handle=h1"}, "h1", Library::Virtual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Outcome outcome = run(c.scenario, c.arguments, c.library);
        const std::vector<std::string> calls = outcome.log.calls();
        if (c.opened == nullptr) {
            const std::string name = c.arguments.size() > 1 ? c.arguments[1] : "";
            EXPECT_EQ(outcome.output, std::string(banner) + "Port Open Failed: \"" + name + "\"\n");
            EXPECT_EQ(outcome.exitCode, 1);
            EXPECT_EQ(calls, c.resolution);
        } else {
            EXPECT_EQ(outcome.output, banner);
            EXPECT_EQ(outcome.exitCode, 0);
            EXPECT_EQ(slice(calls, 0, c.resolution.size()), c.resolution);
            EXPECT_EQ(slice(calls, c.resolution.size(), 8), setUpCalls(c.opened));
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), "FT_Close " + std::string(c.opened) + " -> 0");
        }
    }
}
