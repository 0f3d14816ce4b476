// Boards known by their USB port and slot, through the built programs: the
// virtual adapter's adapters at made-up USB ports, tolvane-batch (and the
// tolvane processes it starts) in a private mount namespace whose /sys is
// the test's (in-namespace). Each adapter's `location=` is the one that
// its USB device's bus and device number give, as on a real machine.
#include "fixture.h"

namespace {

#ifdef IN_NAMESPACE
const char* const IN_NAMESPACE_FILE = IN_NAMESPACE;
#else
const char* const IN_NAMESPACE_FILE = "";
#endif

class UsbSlots : public BatchTest {
protected:
    UsbSlots() : root(pathOf("machine")) {
        for (const char* folder : {"sys/bus/usb/devices", "sys/devices/usb1", "sys/class/tty", "dev/pts", "lock"})
            fs::create_directories(fs::path(root) / folder);
        std::ofstream(fs::path(root) / "dev/null");
    }

    /// A USB device on bus 1 at `port`, device number `number`, as the
    /// kernel lists it. Its adapter's scenario line is adapterAt().
    void plug(const std::string& port, const std::string& serial, int number) const {
        const fs::path device = fs::path(root) / "sys/devices/usb1" / port;
        fs::create_directories(device);
        for (const auto& attribute : {std::pair<std::string, std::string>{"idVendor", "0403"}, {"idProduct", "6001"},
                                      {"serial", serial}, {"busnum", "1"}, {"devnum", std::to_string(number)}})
            std::ofstream(device / attribute.first) << attribute.second << "\n";
        fs::create_directory_symlink("../../../devices/usb1/" + port, fs::path(root) / "sys/bus/usb/devices" / port);
    }
    void unplug(const std::string& port) const {
        fs::remove(fs::path(root) / "sys/bus/usb/devices" / port);
        fs::remove_all(fs::path(root) / "sys/devices/usb1" / port);
    }

    /// The adapter of device `number` on bus 1, with board `board`'s flash file.
    std::string adapterAt(const std::string& serial, int number, int board) const {
        char location[16];
        std::snprintf(location, sizeof location, "0x1%02X", number);
        return "adapter serial=" + serial + " location=" + location + "\nflash adapter=" + serial + " file=\"" +
               flashOf(board) + "\"\n";
    }

    /// FTDI's library for Linux: adapters without COM ports.
    void setBench(const std::string& adapters) const { setScenario("library comport=unsupported\n" + adapters); }

    std::string slotFile(const std::string& lines) const {
        return writeFile("slots.txt", std::vector<std::uint8_t>(lines.begin(), lines.end()));
    }

    std::vector<std::string> inNamespace(const std::vector<std::string>& arguments) const {
        std::vector<std::string> words{root, "--"};
        words.insert(words.end(), programLauncher().begin(), programLauncher().end());
        words.push_back(TOLVANE_BATCH_FILE);
        words.insert(words.end(), arguments.begin(), arguments.end());
        return words;
    }

    Finished batchHere(const std::vector<std::string>& arguments) const {
        Streams streams;
        streams.errorsKept = true;
        return runProgram(IN_NAMESPACE_FILE, inNamespace(arguments), environment(), streams);
    }

    std::string root;
};

#define SKIP_WITHOUT_NAMESPACE(finished)                                                                           \
    if ((finished).exitCode == 77)                                                                                 \
    GTEST_SKIP() << "the system refuses a private mount namespace with a made-up /sys (needs root and a kernel " \
                    "that allows unshare(CLONE_NEWNS) and bind mounts): " << (finished).errors

#ifdef IN_NAMESPACE
#define NEEDS_NAMESPACE()
#else
#define NEEDS_NAMESPACE() GTEST_SKIP() << "no made-up /sys here (in-namespace is built on Linux with libserialport)"
#endif

}  // namespace

TEST_F(UsbSlots, ListsTheBoardsTheBenchSees) {
    NEEDS_NAMESPACE();
    plug("1-1.1", "BRD0001", 2);
    plug("1-1.2", "BRD0002", 3);
    plug("1-2", "NOTLISTED", 4);  // a USB device that is no listed adapter
    setBench(adapterAt("BRD0001", 2, 1) + adapterAt("BRD0002", 3, 2) + "adapter serial=VA000003\n");
    const std::string slots = slotFile("A1 1-1.1\n# spare\nB9 1-1.9\n");
    const std::string first = "A1\t1-1.1\tBRD0001\tVirtual adapter\tusb:1-1.1\n";
    const std::string second = "1-1.2\t1-1.2\tBRD0002\tVirtual adapter\tusb:1-1.2\n";
    const std::string third = "-\t-\tVA000003\tVirtual adapter\tVA000003\n";
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{"-s", "--slots", slots}, first + second + third},
        {{"-s"}, "1-1.1\t1-1.1\tBRD0001\tVirtual adapter\tusb:1-1.1\n" + second + third},
        {{"-s", "--slots", slots, "-p", "A1", "-p", "1-1.2"}, first + second},
        {{"-s", "-p", "usb:1-1.2"}, second},
        {{"-s", "-p", "VA000003"}, third},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.size());
        const Finished run = batchHere(c.arguments);
        SKIP_WITHOUT_NAMESPACE(run);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.exitCode, 0);
    }
    EXPECT_TRUE(writerLogs().empty()) << "a board was opened to be written";

    // Clones that the system gives no USB port: by index, as they are refused.
    setBench("adapter serial=CLONE\nadapter serial=CLONE\n");
    const Finished clones = batchHere({"-s"});
    EXPECT_EQ(clones.output, "-\t-\tCLONE\tVirtual adapter\t0\n-\t-\tCLONE\tVirtual adapter\t1\n");
    EXPECT_EQ(clones.exitCode, 0);

    setBench("");
    const Finished none = batchHere({"-s"});
    EXPECT_EQ(none.output, "");
    EXPECT_EQ(none.errors.rfind("tolvane-batch: no boards found", 0), 0u) << none.errors;
    EXPECT_EQ(none.exitCode, 1);
}

TEST_F(UsbSlots, SlotNamesReachTheLinesAndTheRecord) {
    NEEDS_NAMESPACE();
    plug("1-1.1", "BRD0001", 2);
    plug("1-1.2", "BRD0002", 3);
    setBench(adapterAt("BRD0001", 2, 1) + adapterAt("BRD0002", 3, 2) +
                "fault adapter=BRD0002 request=C4 status=0xF6\n" + "adapter serial=VA000003\nflash adapter=VA000003 file=\"" +
                flashOf(3) + "\"\nnode chip=0x07030008 loader=0x01\n");
    const std::string report = pathOf("report.jsonl");
    const Finished run = batchHere({"--slots", slotFile("A1 1-1.1\nB2 usb:1-1.2\n"), "-w", image(), "--report", report});
    SKIP_WITHOUT_NAMESPACE(run);
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    for (const char* line : {"A1 (1-1.1, BRD0001): started\n", "B2 (1-1.2, BRD0002): started\n",
                             "VA000003: started\n", "\nA1 (1-1.1, BRD0001): Success (", "\nVA000003: Success (",
                             "\nB2 (1-1.2, BRD0002): Error: [0xF6] ", "\n2 of 3 boards written\n",
                             "\n  failed: B2 (1-1.2, BRD0002): Error: [0xF6] "})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_TRUE(flashed(1));
    EXPECT_FALSE(flashed(2));
    EXPECT_TRUE(flashed(3));

    std::map<std::string, nlohmann::json> byPort = records(report);
    ASSERT_EQ(byPort.size(), 3u) << readText(report);
    EXPECT_EQ(byPort["usb:1-1.1"].at("slot"), "A1");
    EXPECT_EQ(byPort["usb:1-1.1"].at("usb_port"), "1-1.1");
    EXPECT_EQ(byPort["usb:1-1.1"].at("serial"), "BRD0001");
    EXPECT_EQ(byPort["usb:1-1.1"].at("written"), true);
    EXPECT_EQ(byPort["usb:1-1.2"].at("slot"), "B2");
    EXPECT_EQ(byPort["usb:1-1.2"].at("written"), false);
    EXPECT_TRUE(byPort["VA000003"].at("slot").is_null());
    EXPECT_TRUE(byPort["VA000003"].at("usb_port").is_null());
    // After the fields that were there before, in this order.
    EXPECT_NE(readText(report).find(",\"slot\":\"A1\",\"usb_port\":\"1-1.1\""), std::string::npos) << readText(report);
    EXPECT_TRUE(std::regex_search(readText(report), std::regex("\"seconds\":[0-9.e+-]+,\"slot\":")))
        << readText(report);
}

// Clones with one serial number: each is given its own USB port, so each
// tolvane opens its own adapter (by location, as FTDI's library does).
// One node behind both: one board at a time.
TEST_F(UsbSlots, AdaptersThatShareASerialNumberAreBothWritten) {
    NEEDS_NAMESPACE();
    plug("1-1.1", "CLONE", 2);
    plug("1-1.2", "CLONE", 3);
    setBench("adapter serial=CLONE location=0x102\nadapter serial=CLONE location=0x103\nflash file=\"" + flashOf(1) +
                "\"\nnode chip=0x07030008 loader=0x01\n");
    const std::vector<std::vector<std::string>> ways = {{}, {"-p", "CLONE"}};
    for (const std::vector<std::string>& way : ways) {
        SCOPED_TRACE(way.size());
        for (const auto& entry : fs::directory_iterator(fs::u8path(pathOf(""))))
            if (entry.path().filename().u8string().rfind("log-", 0) == 0) fs::remove(entry.path());
        const std::string report = pathOf("report-" + std::to_string(way.size()) + ".jsonl");
        std::vector<std::string> arguments = way;
        arguments.insert(arguments.end(), {"-j", "1", "-w", image(), "--report", report});
        const Finished run = batchHere(arguments);
        SKIP_WITHOUT_NAMESPACE(run);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        EXPECT_NE(run.output.find("\n2 of 2 boards written\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("1-1.1 (CLONE): Success"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("1-1.2 (CLONE): Success"), std::string::npos) << run.output;
        std::map<std::string, nlohmann::json> byPort = records(report);
        EXPECT_EQ(byPort["usb:1-1.1"].at("written"), true) << readText(report);
        EXPECT_EQ(byPort["usb:1-1.2"].at("written"), true) << readText(report);
        // Each writer opened one adapter by its location: both were opened.
        std::set<std::string> opened;
        for (const std::string& log : writerLogs())
            for (const char* location : {"0x00000102", "0x00000103"})
                if (log.find(std::string("call FT_OpenEx ") + location) != std::string::npos) opened.insert(location);
        EXPECT_EQ(opened.size(), 2u);
    }
}

TEST_F(UsbSlots, PortNamesASlotOrAUsbPort) {
    NEEDS_NAMESPACE();
    plug("1-1.1", "BRD0001", 2);
    plug("1-1.2", "BRD0002", 3);
    setBench(adapterAt("BRD0001", 2, 1) + adapterAt("BRD0002", 3, 2) + "node chip=0x07030008 loader=0x01\n");
    const std::string slots = slotFile("A1 1-1.1\nB2 1-1.2\nC3 1-1.3\n");
    const struct {
        std::vector<std::string> ports;
        std::vector<int> written;
        std::string output;  // a part of it
    } cases[] = {
        {{"B2"}, {2}, "\n1 of 1 boards written\n"},
        {{"1-1.1"}, {1}, "\nA1 (1-1.1, BRD0001): Success"},
        {{"usb:1-1.1", "A1"}, {1}, "\n1 of 1 boards written\n"},  // one board, named twice
        {{"C3"}, {}, "\n  failed: C3 (1-1.3): Port Open Failed"},  // a slot with no board in it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ports.front());
        for (int board : {1, 2}) fs::remove(fs::u8path(flashOf(board)));
        std::vector<std::string> arguments = {"--slots", slots, "-w", image()};
        for (const std::string& port : c.ports) arguments.insert(arguments.end(), {"-p", port});
        const Finished run = batchHere(arguments);
        SKIP_WITHOUT_NAMESPACE(run);
        EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
        for (int board : {1, 2})
            EXPECT_EQ(flashed(board), std::find(c.written.begin(), c.written.end(), board) != c.written.end()) << board;
    }
}

// --watch knows a board by its slot: moved to another, it is written
// there; another board in the slot it left is written too, and again
// when it is re-plugged.
TEST_F(UsbSlots, WatchWritesABoardMovedToAnotherSlot) {
    NEEDS_NAMESPACE();
    setBench("");
    {
        const Finished probe = batchHere({"-s"});
        SKIP_WITHOUT_NAMESPACE(probe);
    }
    auto session = std::make_unique<Session>(IN_NAMESPACE_FILE,
                                             inNamespace({"--watch", "--slots", slotFile("A1 1-1.1\nA2 1-1.2\n"),
                                                          "-w", image()}),
                                             environment(), pathOf("out.txt"), pathOf("err.txt"));
    ASSERT_TRUE(session->started());
    const auto says = [&](const std::string& part, std::size_t times) {
        return session->waitFor([&](const std::string& out) { return countOf(out, part) >= times; });
    };
    const auto scansGoBy = [&]() {
        const std::size_t scans = logs().size();
        return session->waitFor([&](const std::string&) { return logs().size() >= scans + 2; });
    };
    // Plugged in: the USB device first, then the adapter the scan lists.
    // Taken off: the adapter first.
    plug("1-1.1", "BRD0001", 2);
    setBench(adapterAt("BRD0001", 2, 1));
    ASSERT_TRUE(says("A1 (1-1.1, BRD0001): Success", 1)) << session->output();
    setBench("");
    unplug("1-1.1");
    ASSERT_TRUE(scansGoBy());
    fs::remove(fs::u8path(flashOf(1)));
    plug("1-1.2", "BRD0001", 3);
    setBench(adapterAt("BRD0001", 3, 1));
    ASSERT_TRUE(says("A2 (1-1.2, BRD0001): Success", 1)) << session->output();
    EXPECT_TRUE(flashed(1));
    // Another board in the slot the first one left.
    plug("1-1.1", "BRD0002", 4);
    setBench(adapterAt("BRD0001", 3, 1) + adapterAt("BRD0002", 4, 2));
    ASSERT_TRUE(says("A1 (1-1.1, BRD0002): Success", 1)) << session->output();
    EXPECT_TRUE(flashed(2));
    // Both still there: neither written again.
    ASSERT_TRUE(scansGoBy());
    EXPECT_EQ(countOf(session->output(), ": started"), 3u) << session->output();
    // Taken off and put back faster than a scan: the kernel numbers the
    // device anew (the adapter's location first, so that no scan sees the
    // new number before the adapter has it).
    fs::remove(fs::u8path(flashOf(2)));
    setBench(adapterAt("BRD0001", 3, 1) + adapterAt("BRD0002", 5, 2));
    std::ofstream(fs::path(root) / "sys/devices/usb1/1-1.1/devnum") << "5\n";
    ASSERT_TRUE(says("A1 (1-1.1, BRD0002): Success", 2)) << session->output();
    EXPECT_TRUE(flashed(2));
    ASSERT_TRUE(session->interrupt());
    session->wait();
    EXPECT_EQ(countOf(session->output(), ": started"), 4u) << session->output();
    EXPECT_NE(session->output().find("4 of 4 boards written\n"), std::string::npos) << session->output();
}

// A board just plugged in whose adapter does not open yet (the system is
// still setting it up: a udev rule taking it from ftdi_sio) is opened
// again a moment later, and counts once.
TEST_F(UsbSlots, WatchOpensAgainABoardThatWasNotReadyYet) {
    NEEDS_NAMESPACE();
    setBench("");
    {
        const Finished probe = batchHere({"-s"});
        SKIP_WITHOUT_NAMESPACE(probe);
    }
    const std::string report = pathOf("report.jsonl");
    auto session = std::make_unique<Session>(
        IN_NAMESPACE_FILE, inNamespace({"--watch", "--slots", slotFile("A1 1-1.1\n"), "-w", image(), "--report", report}),
        environment(), pathOf("out.txt"), pathOf("err.txt"));
    ASSERT_TRUE(session->started());
    // Listed, but not yet at the location its USB device gives: its open fails.
    plug("1-1.1", "BRD0001", 2);
    setBench(adapterAt("BRD0001", 9, 1));
    ASSERT_TRUE(session->waitFor([&](const std::string&) {
        for (const std::string& log : writerLogs())
            if (log.find("FT_OpenEx") != std::string::npos) return true;
        return false;
    })) << session->output();
    setBench(adapterAt("BRD0001", 2, 1));
    ASSERT_TRUE(session->waitFor([&](const std::string& out) { return out.find("A1 (1-1.1, BRD0001): Success") != std::string::npos; }))
        << session->output();
    ASSERT_TRUE(session->interrupt());
    session->wait();
    EXPECT_EQ(countOf(session->output(), ": started"), 1u) << session->output();
    EXPECT_EQ(countOf(session->output(), "Port Open Failed"), 0u) << session->output();
    const auto byPort = records(report);
    ASSERT_EQ(byPort.size(), 1u);
    EXPECT_TRUE(byPort.at("usb:1-1.1").at("written").get<bool>());
    EXPECT_EQ(byPort.at("usb:1-1.1").at("attempts").size(), 1u);
}

// A bad slot file is refused before any tolvane runs.
TEST_F(UsbSlots, BadSlotFileIsRefusedWithItsLine) {
    setBench(boards(1));
    const std::string lines = "# bench 3\n\nA1\n";
    const std::string slots = writeFile("slots.txt", std::vector<std::uint8_t>(lines.begin(), lines.end()));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--slots", slots, "-w", image()}, std::vector<std::string>{"-s", "--slots", slots}}) {
        const Finished run = batch(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "tolvane-batch: " + slots + " line 3: \"A1\" is not a slot's NAME and USB-PORT\n");
        EXPECT_TRUE(logs().empty()) << "a tolvane ran";
    }
    EXPECT_FALSE(flashed(1));
    const Finished missing = batch({"--slots", pathOf("none.txt"), "-w", image()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.errors.rfind("tolvane-batch: the slot file " + pathOf("none.txt") + " cannot be read: ", 0), 0u)
        << missing.errors;
    EXPECT_TRUE(logs().empty()) << "a tolvane ran";
}
