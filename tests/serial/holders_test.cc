// The built tolvane on the serial-port library against ports that another
// program holds, and against ports that it lists: what it refuses, and
// that it leaves every port as it found it. The ports are pseudo-terminal
// slaves; for the listing, a private mount namespace (in-namespace) shows
// them as USB serial ports of a made-up sysfs.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "console.h"
#include "harness.h"
#include "holder.h"
#include "images.h"
#include "process.h"
#include "pty-node-process.h"
#include "terminal-layer.h"

namespace fs = std::filesystem;

namespace {

const std::string jn5168 = "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n";

const struct {
    Hold hold;
    const char* title;
} holds[] = {
    {Hold::Plain, "a plain open, as most programs do"},
    {Hold::Exclusive, "TIOCEXCL, which root passes by"},
    {Hold::Flock, "an flock"},
    {Hold::LockFile, "a UUCP lock file"},
};

void expectAsTheHolderLeftIt(const Holder& holder, Hold hold) {
    const Found found = holder.found();
    EXPECT_EQ(found.speed, static_cast<speed_t>(B115200));
    EXPECT_TRUE(found.canonical);
    EXPECT_TRUE(found.echo);
    EXPECT_EQ(found.queued, 7);
    if (terminalLayer().exclusiveFlag) {
        EXPECT_EQ(found.exclusive, hold == Hold::Exclusive);  // never cleared
    }
}

Finished tolvane(const std::vector<std::string>& arguments) {
    return runProgram(TOLVANE_PROGRAM_FILE, arguments, {{"TOLVANE_D2XX", SERIAL_LIBRARY}, {"LD_LIBRARY_PATH", ""}});
}

class HeldPort : public ProgramTest {};

}  // namespace

// A port that another program holds, named by its path: Port Open Failed,
// and the holder's settings, queued bytes and exclusive flag are as it
// left them.
TEST_F(HeldPort, IsRefusedAndUntouched) {
    for (const auto& c : holds) {
        SCOPED_TRACE(c.title);
        Pty pty;
        ASSERT_FALSE(pty.slave.empty());
        const std::string name = "LCK.." + pty.slave.substr(5).replace(3, 1, "_");  // LCK..pts_N
        const Holder holder(pty, c.hold, c.hold == Hold::LockFile ? "/run/lock/" + name : "");
        ASSERT_TRUE(holder.ok());
        const Finished finished = tolvane({"-p", pty.slave, "-d"});
        EXPECT_EQ(finished.output, std::string(banner) + "Port Open Failed: \"" + pty.slave + "\"\n");
        EXPECT_EQ(finished.exitCode, 1);
        expectAsTheHolderLeftIt(holder, c.hold);
    }
}

namespace {

// A made-up machine: sysfs entries for three USB serial ports and an
// on-board one, the device nodes as pseudo-terminal slaves, in a mount
// namespace of their own (in-namespace).
//
//   ttyUSB0  ftdi_sio  serial A5XK3RJT  latency_timer 16
//   ttyUSB1  ch341     no serial        /dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0
//   ttyUSB2  cp210x    serial 0001      a by-id link too long for a D2XX text
//   ttyS0    serial8250 (on-board: not listed, and never opened)
class ListedPorts : public ProgramTest {
protected:
    ListedPorts() {
        root = pathOf("machine");
        usbPort("ttyUSB0", 1, "ftdi_sio", "0403", "6001", "A5XK3RJT", "FT232R USB UART");
        usbPort("ttyUSB1", 2, "ch341-uart", "1a86", "7523", "", "USB2.0-Serial");
        usbPort("ttyUSB2", 3, "cp210x", "10c4", "ea60", "0001", "CP2102 USB to UART Bridge Controller");
        const fs::path s0 = fs::path(root) / "sys/devices/platform/serial8250/tty/ttyS0";
        fs::create_directories(s0);
        fs::create_directories(fs::path(root) / "sys/bus/platform/drivers/serial8250");
        fs::create_directory_symlink("../../../serial8250", s0 / "device");
        fs::create_directory_symlink("../../../bus/platform/drivers/serial8250",
                                     fs::path(root) / "sys/devices/platform/serial8250/driver");
        fs::create_directory_symlink("../../devices/platform/serial8250/tty/ttyS0",
                                     fs::path(root) / "sys/class/tty/ttyS0");
        fs::create_directories(fs::path(root) / "dev/serial/by-id");
        fs::create_directories(fs::path(root) / "dev/pts");
        fs::create_directories(fs::path(root) / "lock");
        for (const char* node : {"null", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyS0"})
            std::ofstream(fs::path(root) / "dev" / node);
        fs::create_symlink("../../ttyUSB1", fs::path(root) / "dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0");
        fs::create_symlink("../../ttyUSB2", fs::path(root) / "dev/serial/by-id" /
                                                "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0");
    }

    // A USB device on bus 1 at `number`, its interface, the usb-serial
    // port device (its driver link and, for ftdi_sio, latency_timer), and
    // /sys/class/tty/<tty>, laid out as the kernel does.
    void usbPort(const std::string& tty, int number, const std::string& driver, const std::string& vendor,
                 const std::string& product, const std::string& serial, const std::string& text) const {
        const std::string usb = "1-" + std::to_string(number);
        const fs::path device = fs::path(root) / "sys/devices/pci0000:00/usb1" / usb;
        const fs::path port = device / (usb + ":1.0") / tty;
        fs::create_directories(port / "tty" / tty);
        fs::create_directories(fs::path(root) / "sys/bus/usb-serial/drivers" / driver);
        fs::create_directories(fs::path(root) / "sys/class/tty");
        const std::map<std::string, std::string> attributes = {
            {"busnum", "1"}, {"devnum", std::to_string(number + 1)}, {"idVendor", vendor}, {"idProduct", product},
            {"product", text}, {"manufacturer", "Maker"}};
        for (const auto& attribute : attributes) std::ofstream(device / attribute.first) << attribute.second << "\n";
        if (!serial.empty()) std::ofstream(device / "serial") << serial << "\n";
        fs::create_directory_symlink("../../../../../../bus/usb-serial/drivers/" + driver, port / "driver");
        if (driver == "ftdi_sio") std::ofstream(port / "latency_timer") << "16\n";
        fs::create_directory_symlink("../../../" + tty, port / "tty" / tty / "device");
        fs::create_directories(fs::path(root) / "sys/bus/usb/devices");
        fs::create_directory_symlink("../../../devices/pci0000:00/usb1/" + usb,
                                     fs::path(root) / "sys/bus/usb/devices" / usb);
        fs::create_directory_symlink("../../devices/pci0000:00/usb1/" + usb + "/" + usb + ":1.0/" + tty + "/tty/" + tty,
                                     fs::path(root) / "sys/class/tty" / tty);
    }

    std::string latencyTimer() const {
        std::ifstream in(fs::path(root) / "sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer");
        std::string line;
        std::getline(in, line);
        return line;
    }

    // Runs `command` in the namespace, with the four device nodes bound to
    // `devices` (ttyUSB0, ttyUSB1, ttyUSB2, ttyS0). False, with the reason
    // in `refused`, when the system does not let the namespace be made.
    Finished inNamespace(const std::vector<std::string>& devices, const std::vector<std::string>& command,
                         const Streams& streams = Streams()) {
        std::vector<std::string> arguments{root};
        const char* names[] = {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyS0"};
        for (std::size_t i = 0; i < devices.size(); ++i) arguments.push_back(std::string(names[i]) + "=" + devices[i]);
        arguments.push_back("--");
        // The program through the build's emulator, also behind strace.
        for (const std::string& word : command) {
            if (word == TOLVANE_PROGRAM_FILE)
                arguments.insert(arguments.end(), programLauncher().begin(), programLauncher().end());
            arguments.push_back(word);
        }
        return runProgram(IN_NAMESPACE, arguments, {{"TOLVANE_D2XX", SERIAL_LIBRARY}, {"LD_LIBRARY_PATH", ""}},
                          streams);
    }

    // Skips the test, saying why, when the kernel refuses the namespace.
    bool namespaceRefused(const Finished& finished) const {
        return finished.exitCode == 77;
    }

    std::string root;
};

const std::string listing =
    "Device-1: Port: (null), Serial: /dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0, Description: USB2.0-Serial\n"
    "Device-2: Port: (null), Serial: /dev/ttyUSB2, Description: CP2102 USB to UART Bridge Controller\n";

// The device nodes that a program opened, by the trace that strace left
// in `trace`: the quoted /dev/ path of each open, folders (/dev/serial/
// by-id/, read for its links) and /dev/null aside. `libraryLoaded` says
// whether the trace shows the serial-port library loaded at all.
std::vector<std::string> devicesOpened(const std::string& trace, bool& libraryLoaded) {
    std::vector<std::string> opened;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("libtolvane-serial") != std::string::npos) libraryLoaded = true;
        const std::size_t start = line.find("\"/dev/");
        if (start == std::string::npos || line.find("O_DIRECTORY") != std::string::npos) continue;
        const std::string path = line.substr(start + 1, line.find('"', start + 1) - start - 1);
        if (path != "/dev/null") opened.push_back(path);
    }
    return opened;
}

const char* const strace = "/usr/bin/strace";

#define SKIP_IF_REFUSED(finished)                                                                    \
    if (namespaceRefused(finished))                                                                  \
    GTEST_SKIP() << "the system refuses a private mount namespace with made-up ports (needs root " \
                    "and a kernel that allows unshare(CLONE_NEWNS) and bind mounts)"

}  // namespace

// What the scan lists can be given to -p: a serial number that would read
// as a device index, or none, gives way to a path; the on-board port is
// left out. Each listed name then opens its own port.
TEST_F(ListedPorts, ScanNamesEachPortSoThatItOpens) {
    Pty usb0, usb1, usb2, s0;
    const std::vector<std::string> devices{usb0.slave, usb1.slave, usb2.slave, s0.slave};
    const Finished scan = inNamespace(devices, {TOLVANE_PROGRAM_FILE, "-s"});
    SKIP_IF_REFUSED(scan);
    EXPECT_EQ(scan.output,
              std::string(banner) + "Device-0: Port: (null), Serial: A5XK3RJT, Description: FT232R USB UART\n" + listing);
    EXPECT_EQ(scan.exitCode, 0);
}

// The scan, the COM search and an open by path, with a port held by
// another program in each of its ways: the held port is listed as an open
// failure and refused, and after every run it is as its holder left it;
// the free ports, which nothing opened, keep their settings too.
TEST_F(ListedPorts, HeldPortIsUntouched) {
    for (const auto& c : holds) {
        SCOPED_TRACE(c.title);
        Pty usb0, usb1, usb2, s0;
        const Holder holder(usb0, c.hold, c.hold == Hold::LockFile ? root + "/lock/LCK..ttyUSB0" : "");
        ASSERT_TRUE(holder.ok());
        const std::vector<std::string> devices{usb0.slave, usb1.slave, usb2.slave, s0.slave};
        const struct {
            std::vector<std::string> arguments;
            std::string output;
            int exitCode;
        } runs[] = {
            {{"-s"}, std::string(banner) + "Device-0: -- Open failure --\n" + listing, 0},
            {{"-p", "COM3"}, std::string(banner) + "Port Open Failed: \"COM3\"\n", 1},
            {{"-p", "/dev/ttyUSB0", "-d"}, std::string(banner) + "Port Open Failed: \"/dev/ttyUSB0\"\n", 1},
            {{"-p", "A5XK3RJT", "-d"}, std::string(banner) + "Port Open Failed: \"A5XK3RJT\"\n", 1},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(run.arguments[0] + (run.arguments.size() > 1 ? " " + run.arguments[1] : ""));
            std::vector<std::string> command{TOLVANE_PROGRAM_FILE};
            command.insert(command.end(), run.arguments.begin(), run.arguments.end());
            const Finished finished = inNamespace(devices, command);
            SKIP_IF_REFUSED(finished);
            EXPECT_EQ(finished.output, run.output);
            EXPECT_EQ(finished.exitCode, run.exitCode);
            expectAsTheHolderLeftIt(holder, c.hold);
            for (const Pty* free : {&usb1, &usb2, &s0}) {
                const Found found = foundOn(free->slave);
                EXPECT_TRUE(found.canonical);
                EXPECT_EQ(found.speed, static_cast<speed_t>(B38400));  // a new pty's
            }
        }
    }
}

// A port whose refusal shows only when its device is opened, here by the
// exclusive flag that a killed program left: an open by index (-p 0),
// whose device opens on the first set-up call, tells why as an open by
// path does, and the flag stays.
TEST_F(ListedPorts, RefusalOnFirstUseSaysWhy) {
    if (!terminalLayer().exclusiveFlag) GTEST_SKIP() << "the terminal layer cannot read the exclusive flag back";
    Pty usb0, usb1, usb2, s0;
    {
        Holder killed(usb0, Hold::Exclusive, "");
        ASSERT_TRUE(killed.ok());
        killed.end();
    }
    const std::vector<std::string> devices{usb0.slave, usb1.slave, usb2.slave, s0.slave};
    Streams kept;
    kept.errorsKept = true;
    for (const std::string& port : {std::string("0"), std::string("/dev/ttyUSB0")}) {
        SCOPED_TRACE(port);
        const Finished finished = inNamespace(devices, {TOLVANE_PROGRAM_FILE, "-p", port, "-d"}, kept);
        SKIP_IF_REFUSED(finished);
        EXPECT_EQ(finished.output, std::string(banner) + "Port Open Failed: \"" + port + "\"\n");
        EXPECT_EQ(finished.exitCode, 1);
        EXPECT_NE(finished.errors.find(": /dev/ttyUSB0 has its exclusive flag (TIOCEXCL) set, but no process "
                                       "has it open: a program that was killed left it set"),
                  std::string::npos)
            << finished.errors;
        EXPECT_TRUE(foundOn(usb0.slave).exclusive);
    }
}

// The scan and the COM search open no device node at all, as strace
// shows: not the listed ports, not the on-board one (which libserialport's
// own listing would open to probe it), not a by-id link.
TEST_F(ListedPorts, ListingOpensNoDevice) {
    if (access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
    Pty usb0, usb1, usb2, s0;
    const std::vector<std::string> devices{usb0.slave, usb1.slave, usb2.slave, s0.slave};
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-s"}, std::vector<std::string>{"-p", "COM3"}}) {
        SCOPED_TRACE(arguments[0]);
        const std::string trace = pathOf("trace.txt");
        std::vector<std::string> command{strace, "-f", "-qq", "-e", "trace=open,openat,openat2,creat",
                                         "-o", trace, TOLVANE_PROGRAM_FILE};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const Finished finished = inNamespace(devices, command);
        SKIP_IF_REFUSED(finished);
        bool libraryLoaded = false;
        EXPECT_EQ(devicesOpened(trace, libraryLoaded), std::vector<std::string>{});
        EXPECT_TRUE(libraryLoaded) << "the trace does not show the program at work";
    }
}

namespace {

// The virtual node behind one of the made-up ports.
class NodeOnListedPort : public ListedPorts {
protected:
    ~NodeOnListedPort() override { stopNode(); }

    // Starts pty-node; returns the slave's path, set to 115200 baud,
    // canonical, as another program left it.
    std::string startNode(const std::string& scenario) {
        const std::string slave = startPtyNode(scenario, pathOf("scenario.txt"), pathOf("node.log"), pathOf("flash.bin"), node);
        const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios line{};
        tcgetattr(fd, &line);
        cfsetispeed(&line, B115200);
        cfsetospeed(&line, B115200);
        tcsetattr(fd, TCSANOW, &line);
        close(fd);
        return slave;
    }

    void stopNode() { stopPtyNode(node); }

    pid_t node = -1;
};

}  // namespace

// A port used for a write, named by serial number: the latency timer and
// the line are back as found afterwards, after a failed write too; during
// the run the line was the node's (1,000,000 baud, raw).
TEST_F(NodeOnListedPort, WrittenPortIsLeftAsFound) {
    const Bytes image = pattern(4096);
    const std::string file = writeFile("app.bin", imageFile(0x0008, image));
    const struct {
        const char* title;
        const char* fault;
        std::string last;
    } cases[] = {
        {"a write that succeeds", "", "\nSuccess\n"},
        {"a write that fails", "fault request=C4 status=0xF6", "\nError: [0xF6] unknown error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string slave = startNode(std::string("node chip=0x07030008\n") + c.fault);
        Pty usb1, usb2, s0;
        const Finished finished =
            inNamespace({slave, usb1.slave, usb2.slave, s0.slave}, {TOLVANE_PROGRAM_FILE, "-p", "A5XK3RJT", "-w", file});
        const Found found = foundOn(slave);  // while the node keeps the pair
        stopNode();
        SKIP_IF_REFUSED(finished);
        EXPECT_EQ(finished.output, banner + startLine("JN5168", file) + "Progress:   1056/  4096\rProgress:   2112/  4096\r" +
                                       "Progress:   3072/  4096\rProgress:   4096/  4096\rProgress:   4096/  4096\r" + c.last);
        const SimLog log = readLog(pathOf("node.log"));
        ASSERT_FALSE(log.texts("line").empty());
        // Under qemu the rate does not arrive, and without termios2 the
        // line is not saved to be put back (terminal-layer.h).
        if (terminalLayer().highRates) {
            EXPECT_EQ(log.texts("line").front().rfind("speed=1000000 in=1000000 ", 0), 0u) << log.texts("line").front();
        }
        if (terminalLayer().customRates) {
            EXPECT_EQ(found.speed, static_cast<speed_t>(B115200));
            EXPECT_TRUE(found.canonical);
            EXPECT_TRUE(found.echo);
        }
        EXPECT_EQ(latencyTimer(), "16");
    }
}

// The port whose serial number reads as a number is named by the path the
// scan lists, and that path reaches the node behind it.
TEST_F(NodeOnListedPort, ListedPathReachesItsPort) {
    const std::string slave = startNode("node chip=0x07030008");
    Pty usb0, usb1, s0;
    const Finished finished =
        inNamespace({usb0.slave, usb1.slave, slave, s0.slave}, {TOLVANE_PROGRAM_FILE, "-p", "/dev/ttyUSB2", "-d"});
    SKIP_IF_REFUSED(finished);
    EXPECT_EQ(finished.output, banner + jn5168);
    const Found found = foundOn(slave);
    if (terminalLayer().customRates) {  // put back only where termios2 saved it
        EXPECT_EQ(found.speed, static_cast<speed_t>(B115200));
        EXPECT_TRUE(found.canonical);
    }
}

// usb:PORT names a port by its place in the USB tree: with the serial-port
// library, the tty that the kernel made of the device there.
TEST_F(NodeOnListedPort, UsbPortReachesItsTty) {
    const std::string slave = startNode("node chip=0x07030008");
    Pty usb0, usb1, s0;
    const Finished finished =
        inNamespace({usb0.slave, usb1.slave, slave, s0.slave}, {TOLVANE_PROGRAM_FILE, "-p", "usb:1-3", "-d"});
    SKIP_IF_REFUSED(finished);
    EXPECT_EQ(finished.output, banner + jn5168);
    EXPECT_EQ(finished.exitCode, 0);
}

// A job opens the port it names and no other, once.
TEST_F(NodeOnListedPort, JobOpensOnlyItsPort) {
    if (access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
    const std::string slave = startNode("node chip=0x07030008");
    Pty usb1, usb2, s0;
    const std::string trace = pathOf("trace.txt");
    const Finished finished = inNamespace({slave, usb1.slave, usb2.slave, s0.slave},
                                          {strace, "-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o", trace,
                                           TOLVANE_PROGRAM_FILE, "-p", "A5XK3RJT", "-d"});
    SKIP_IF_REFUSED(finished);
    EXPECT_EQ(finished.output, banner + jn5168);
    bool libraryLoaded = false;
    EXPECT_EQ(devicesOpened(trace, libraryLoaded), std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_TRUE(libraryLoaded);
}
