// What the built tolvane says on standard error after a scan, and how it
// finds an adapter by its USB port, on a made-up machine: a private mount namespace (in-namespace) whose /sys holds the
// USB devices of a test and whose /dev their device files. The virtual
// adapter stands for FTDI's library; the serial-port library lists the
// namespace's (here: no) USB serial ports.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

class ScanNotes : public ProgramTest {
protected:
    ScanNotes() : root(pathOf("machine")) {
        for (const char* folder : {"sys/bus/usb/devices", "sys/class/tty", "dev/pts", "lock"})
            fs::create_directories(fs::path(root) / folder);
        std::ofstream(fs::path(root) / "dev/null");
    }

    // An FTDI adapter on USB port 1-1, serial BRD0001, its interface bound
    // to ftdi_sio as ttyUSB0, laid out as the kernel does.
    void ftdiSioAdapter() const {
        const fs::path device = fs::path(root) / "sys/devices/pci0000:00/usb1/1-1";
        fs::create_directories(device / "1-1:1.0/ttyUSB0/tty/ttyUSB0");
        fs::create_directories(fs::path(root) / "sys/bus/usb/drivers/ftdi_sio");
        for (const auto& attribute : {std::pair<const char*, const char*>{"idVendor", "0403"}, {"idProduct", "6001"},
                                      {"serial", "BRD0001"}, {"busnum", "1"}, {"devnum", "2"}})
            std::ofstream(device / attribute.first) << attribute.second << "\n";
        fs::create_directory_symlink("../../../../../bus/usb/drivers/ftdi_sio", device / "1-1:1.0/driver");
        fs::create_directory_symlink("../../../devices/pci0000:00/usb1/1-1",
                                     fs::path(root) / "sys/bus/usb/devices/1-1");
        fs::create_directories(fs::path(root) / "dev/bus/usb/001");
        std::ofstream(fs::path(root) / "dev/bus/usb/001/002");
    }

    // `tolvane -s` in the namespace on `library`, the virtual adapter
    // playing `scenario`.
    Finished scan(const std::string& library, const std::string& scenario) const {
        return run(library, scenario, {"-s"});
    }

    // `tolvane` with `options` in the namespace on `library`, the virtual
    // adapter playing `scenario`.
    Finished run(const std::string& library, const std::string& scenario,
                 const std::vector<std::string>& options) const {
        const std::string scenarioFile =
            writeFile("scenario.txt", std::vector<std::uint8_t>(scenario.begin(), scenario.end()));
        std::vector<std::string> arguments{root, "--"};
        arguments.insert(arguments.end(), programLauncher().begin(), programLauncher().end());
        arguments.push_back(TOLVANE_PROGRAM_FILE);
        arguments.insert(arguments.end(), options.begin(), options.end());
        Streams streams;
        streams.errorsKept = true;
        return runProgram(IN_NAMESPACE, arguments,
                          {{"TOLVANE_D2XX", library}, {"TOLVANE_VIRTUAL_SCENARIO", scenarioFile},
                           {"TOLVANE_VIRTUAL_LOG", ""}, {"LD_LIBRARY_PATH", ""}},
                          streams);
    }

    std::string root;
};

#define SKIP_IF_REFUSED(finished)                                                                    \
    if ((finished).exitCode == 77)                                                                   \
    GTEST_SKIP() << "the system refuses a private mount namespace with made-up devices (needs root " \
                    "and a kernel that allows unshare(CLONE_NEWNS) and bind mounts): " << (finished).errors

const std::string held =
    "the adapter on USB port 1-1 (serial BRD0001) is held by the kernel's ftdi_sio driver as /dev/ttyUSB0: "
    "TOLVANE_D2XX=serial tolvane -p /dev/ttyUSB0 uses it as it is, or free it for FTDI's library "
    "(sudo rmmod ftdi_sio, for good a udev rule)";

}  // namespace

// With FTDI's library, a device that did not open brings the note on the
// adapter that ftdi_sio holds: put to that device when only it failed.
TEST_F(ScanNotes, AdapterHeldByFtdiSio) {
    ftdiSioAdapter();
    const struct {
        const char* title;
        std::string scenario;
        std::string output;  // after the banner
        std::string errors;
    } cases[] = {
        {"one device did not open", "adapter open=3\n", "Device-0: -- Open failure --\n",
         "tolvane: Device-0 did not open: " + held + "\n"},
        {"two did not open: the note is put to neither", "adapter open=3\nadapter open=3\n",
         "Device-0: -- Open failure --\nDevice-1: -- Open failure --\n", "tolvane: " + held + "\n"},
        {"every device opened: no note", "adapter serial=A1 description=\"First\" com=3\n",
         "Device-0: Port: COM3, Serial: A1, Description: First\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Finished finished = scan(VIRTUAL_ADAPTER_LIBRARY, c.scenario);
        SKIP_IF_REFUSED(finished);
        EXPECT_EQ(finished.output, banner + c.output);
        EXPECT_EQ(finished.errors, c.errors);
        EXPECT_EQ(finished.exitCode, 0);
    }
}

// The serial-port library on a machine without USB serial ports. The
// program tells that library by its export of reasons, TolvaneSerial_OpenFailure.
TEST_F(ScanNotes, NoSerialPort) {
    const Finished finished = scan(SERIAL_LIBRARY, "");
    SKIP_IF_REFUSED(finished);
    EXPECT_EQ(finished.output, banner);
    EXPECT_EQ(finished.errors,
              "tolvane: no adapter found: the system lists no USB serial port: none is plugged in, or no kernel "
              "driver serves it (after rmmod ftdi_sio: sudo modprobe ftdi_sio)\n");
    EXPECT_EQ(finished.exitCode, 0);
}

// -p usb:PORT names the adapter by its place in the USB tree, read from
// sysfs just before the open: FTDI's library opens it by its location ID
// (bus × 256 + device number), which no serial number can stand in for.
TEST_F(ScanNotes, UsbPortOpensByLocation) {
    ftdiSioAdapter();  // USB port 1-1: bus 1, device 2
    // The other adapter's node is a JN5169: the report tells which one opened.
    const std::string scenario =
        "adapter serial=A location=0x103\nnode adapter=A chip=0x0F03000B\nadapter serial=B location=0x102\n";
    const Finished found = run(VIRTUAL_ADAPTER_LIBRARY, scenario, {"-p", "usb:1-1", "-d"});
    SKIP_IF_REFUSED(found);
    EXPECT_EQ(found.output, banner + std::string("Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n"));
    EXPECT_EQ(found.errors, "");
    EXPECT_EQ(found.exitCode, 0);

    const struct {
        const char* port;
        std::string errors;
    } refused[] = {
        {"usb:1-9", "tolvane: port \"usb:1-9\" did not open: no USB device at port 1-9\n"},
        {"usb:../1-1",
         "tolvane: port \"usb:../1-1\" did not open: \"../1-1\" is no USB port name (such as 1-1.4: bus, root "
         "port, hub ports)\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.port);
        const Finished finished = run(VIRTUAL_ADAPTER_LIBRARY, scenario, {"-p", c.port, "-d"});
        EXPECT_EQ(finished.output, banner + std::string("Port Open Failed: \"") + c.port + "\"\n");
        EXPECT_EQ(finished.errors, c.errors);
        EXPECT_EQ(finished.exitCode, 1);
    }
}
