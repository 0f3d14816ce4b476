// The adapter list behind -s, through the built program: the lines it
// prints and the calls it makes for each adapter.
#include <string>
#include <vector>

#include "harness.h"

namespace {

class PortScan : public ProgramTest {};

// The virtual adapter stands for FTDI's library of the system.
#if defined(_WIN32)
const char* const noAdapter =
    "tolvane: no adapter found: FTDI's D2XX driver may not be installed for the adapter, or it is not an FTDI "
    "adapter (TOLVANE_D2XX=serial drives any COM port), or none is plugged in\n";
#elif defined(__APPLE__)
const char* const noAdapter =
    "tolvane: no adapter found: macOS's own FTDI driver may hold the adapter (then TOLVANE_D2XX=serial uses it "
    "through /dev/cu.usbserial-*), or none is plugged in\n";
#else
const char* const noAdapter =
    "tolvane: no adapter found: the kernel's ftdi_sio driver may hold the adapter (then TOLVANE_D2XX=serial uses "
    "it through /dev/ttyUSBn), you may have no permission on its USB device, or none is plugged in\n";
#endif

}  // namespace

// Each kind of adapter, with the exact calls the scan makes for it. The
// scan opens adapters only briefly and never sets a line up.
TEST_F(PortScan, ListsEachAdapter) {
    struct Case {
        const char* title;
        std::string scenario;
        Library library;
        std::string lines;  // after the banner
        std::vector<std::string> calls;
    } cases[] = {
        {"no adapter", "", Library::Virtual, "", {"FT_ListDevices ptr NULL 0x80000000 -> 0 count=0"}},
        {"an adapter without COM port, then one on COM12",
         "adapter serial=A1 description=\"First\" com=none\n"
         "adapter serial=B2 description=\"Second\" com=12\n",
         Library::Virtual,
         "Device-0: -- Open failure --\n"
         "Device-1: Port: COM12, Serial: B2, Description: Second\n",
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=2",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 0 port=-1",
             "FT_Close h1 -> 0",
             "FT_Open 1 ptr -> 0 handle=h2",
             "FT_GetComPortNumber h2 ptr -> 0 port=12",
             "FT_Close h2 -> 0",
             "FT_Open 1 ptr -> 0 handle=h3",
             "FT_GetComPortNumber h3 ptr -> 0 port=12",
             "FT_Close h3 -> 0",
             "FT_ListDevices 1 ptr 0x40000001 -> 0 text=\"B2\"",
             "FT_ListDevices 1 ptr 0x40000002 -> 0 text=\"Second\"",
         }},
        {"an adapter that does not open",
         "adapter open=3\n"
         "adapter serial=B2 description=\"Second\" com=4\n",
         Library::Virtual,
         "Device-0: -- Open failure --\n"
         "Device-1: Port: COM4, Serial: B2, Description: Second\n",
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=2",
             "FT_Open 0 ptr -> 3",
             "FT_Open 1 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 0 port=4",
             "FT_Close h1 -> 0",
             "FT_Open 1 ptr -> 0 handle=h2",
             "FT_GetComPortNumber h2 ptr -> 0 port=4",
             "FT_Close h2 -> 0",
             "FT_ListDevices 1 ptr 0x40000001 -> 0 text=\"B2\"",
             "FT_ListDevices 1 ptr 0x40000002 -> 0 text=\"Second\"",
         }},
        // A library that cannot tell COM port numbers (FTDI's for Linux and
        // macOS answer FT_NOT_SUPPORTED; the forwarder of a missing entry
        // point does too) lists every adapter that opens, its port
        // "(null)", with the calls of any adapter listed in full.
        {"library without FT_GetComPortNumber: an adapter that opens is listed", "adapter com=3\n",
         Library::WithoutComPort, "Device-0: Port: (null), Serial: VA000001, Description: Virtual adapter\n",
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=1",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_Close h1 -> 0",
             "FT_Open 0 ptr -> 0 handle=h2",
             "FT_Close h2 -> 0",
             "FT_ListDevices 0 ptr 0x40000001 -> 0 text=\"VA000001\"",
             "FT_ListDevices 0 ptr 0x40000002 -> 0 text=\"Virtual adapter\"",
         }},
        {"library without COM port numbers: one adapter that opens, one that does not",
         "library comport=unsupported\n"
         "adapter serial=A1 description=\"First\" com=3\n"
         "adapter serial=B2 description=\"Second\" open=3\n",
         Library::Virtual,
         "Device-0: Port: (null), Serial: A1, Description: First\n"
         "Device-1: -- Open failure --\n",
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=2",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 17",
             "FT_Close h1 -> 0",
             "FT_Open 0 ptr -> 0 handle=h2",
             "FT_GetComPortNumber h2 ptr -> 17",
             "FT_Close h2 -> 0",
             "FT_ListDevices 0 ptr 0x40000001 -> 0 text=\"A1\"",
             "FT_ListDevices 0 ptr 0x40000002 -> 0 text=\"First\"",
             "FT_Open 1 ptr -> 3",
         }},
        {"the count query fails: nothing listed", "adapter com=3\nfail FT_ListDevices status=4\n",
         Library::Virtual, "", {"FT_ListDevices ptr NULL 0x80000000 -> 4"}},
        // Device-0's second port query and serial query fail, Device-1's
        // description query: each field keeps its preset.
        {"queries that fail leave (null)",
         "adapter serial=A1 description=\"First\" com=3\n"
         "adapter serial=B2 description=\"Second\" com=4\n"
         "fail FT_Open status=3 occurrence=2\n"
         "fail FT_ListDevices status=4 occurrence=2\n"
         "fail FT_ListDevices status=4 occurrence=5\n",
         Library::Virtual,
         "Device-0: Port: (null), Serial: (null), Description: First\n"
         "Device-1: Port: COM4, Serial: B2, Description: (null)\n",
         {
             "FT_ListDevices ptr NULL 0x80000000 -> 0 count=2",
             "FT_Open 0 ptr -> 0 handle=h1",
             "FT_GetComPortNumber h1 ptr -> 0 port=3",
             "FT_Close h1 -> 0",
             "FT_Open 0 ptr -> 3",
             "FT_ListDevices 0 ptr 0x40000001 -> 4",
             "FT_ListDevices 0 ptr 0x40000002 -> 0 text=\"First\"",
             "FT_Open 1 ptr -> 0 handle=h2",
             "FT_GetComPortNumber h2 ptr -> 0 port=4",
             "FT_Close h2 -> 0",
             "FT_Open 1 ptr -> 0 handle=h3",
             "FT_GetComPortNumber h3 ptr -> 0 port=4",
             "FT_Close h3 -> 0",
             "FT_ListDevices 1 ptr 0x40000001 -> 0 text=\"B2\"",
             "FT_ListDevices 1 ptr 0x40000002 -> 4",
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Outcome outcome = run(c.scenario, {"-s"}, c.library);
        EXPECT_EQ(outcome.output, banner + c.lines);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.log.calls(), c.calls);
    }
}

// A listed text of 64 characters or more fills the library's 64-byte
// buffer without a terminating NUL; the scan shows its first 63
// characters. Shorter texts show whole.
TEST_F(PortScan, TextsThatFillTheBufferAreCut) {
    const std::string digits = "0123456789012345678901234567890123456789012345678901234567890123456789";
    const std::string sixtyThree = digits.substr(0, 63);
    const std::string sixtyFour = digits.substr(0, 64);
    const std::string seventy = digits.substr(0, 70);
    const Outcome outcome = run("adapter serial=" + seventy + " description=\"" + sixtyThree + "\" com=1\n" +
                                    "adapter serial=" + sixtyFour + " description=\"" + seventy + "\" com=2\n",
                                {"-s"});
    EXPECT_EQ(outcome.output, std::string(banner) + "Device-0: Port: COM1, Serial: " + sixtyThree +
                                  ", Description: " + sixtyThree + "\n" +
                                  "Device-1: Port: COM2, Serial: " + sixtyThree +
                                  ", Description: " + sixtyThree + "\n");
    EXPECT_EQ(outcome.exitCode, 0);
}

// Standard error says why the list is empty; a list of adapters that all
// opened needs no word.
TEST_F(PortScan, SaysWhyNothingIsListed) {
    const struct {
        const char* title;
        std::string scenario;
        std::string output;  // after the banner
        std::string errors;
    } cases[] = {
        {"no adapter", "", "", noAdapter},
        {"the count query fails", "adapter com=3\nfail FT_ListDevices status=4\n", "",
         "tolvane: the library did not count the adapters: FT_IO_ERROR\n"},
        {"every adapter listed", "adapter serial=A1 description=\"First\" com=3\n",
         "Device-0: Port: COM3, Serial: A1, Description: First\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Streams streams;
        streams.errorsKept = true;
        const Outcome outcome = run(c.scenario, {"-s"}, Library::Virtual, streams);
        EXPECT_EQ(outcome.output, banner + c.output);
        EXPECT_EQ(outcome.errors, c.errors);
        EXPECT_EQ(outcome.exitCode, 0);
    }
}
