// The serial-port library loaded into the test process, on the slave side
// of a pseudo-terminal pair whose master this test holds: handle and
// argument checks, exclusive opening, reads bounded by the time-out,
// purges, and the line settings as the master sees them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "d2xx/d2xx.h"
#include "platform/platform.h"
#include "line-cases.h"
#include "terminal-layer.h"

namespace {

typedef FT_STATUS (*SetChars)(FT_HANDLE, UCHAR, UCHAR, UCHAR, UCHAR);

// The library's entry points, looked up by name as the program does.
struct Library {
    platform::Library handle = platform::loadLibrary(SERIAL_LIBRARY);
    template <typename Function>
    Function get(const char* name) const {
        return reinterpret_cast<Function>(platform::findSymbol(handle, name));
    }
#define ENTRY(name) decltype(&::name) name = get<decltype(&::name)>(#name);
    ENTRY(FT_ListDevices)
    ENTRY(FT_Open)
    ENTRY(FT_OpenEx)
    ENTRY(FT_Close)
    ENTRY(FT_SetTimeouts)
    ENTRY(FT_Read)
    ENTRY(FT_Write)
    ENTRY(FT_SetBaudRate)
    ENTRY(FT_SetDivisor)
    ENTRY(FT_SetDataCharacteristics)
    ENTRY(FT_SetFlowControl)
    ENTRY(FT_SetDtr)
    ENTRY(FT_ClrDtr)
    ENTRY(FT_SetRts)
    ENTRY(FT_ClrRts)
    ENTRY(FT_SetBitMode)
    ENTRY(FT_GetBitMode)
    ENTRY(FT_GetComPortNumber)
    ENTRY(FT_Purge)
    ENTRY(FT_SetLatencyTimer)
#undef ENTRY
    SetChars FT_SetChars = get<SetChars>("FT_SetChars");
    ~Library() {
        if (handle != nullptr) platform::freeLibrary(handle);
    }
};

class SerialLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(d2xx.handle, nullptr) << SERIAL_LIBRARY;
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
    }
    void TearDown() override {
        if (master >= 0) close(master);
    }

    FT_HANDLE openSlave() {
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>(slave.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
        return handle;
    }
    termios settings() const {
        termios line{};
        EXPECT_EQ(tcgetattr(master, &line), 0);
        return line;
    }
    void fromNode(const std::string& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    Library d2xx;
    int master = -1;
    std::string slave;
};

}  // namespace

// Every entry point checks its handle before anything else, and its
// pointers: never a crash, never a write through a null pointer.
TEST_F(SerialLibrary, ChecksHandlesAndPointers) {
    int notAHandle = 0;
    const std::vector<FT_HANDLE> unknown = {nullptr, &notAHandle, reinterpret_cast<FT_HANDLE>(1)};
    UCHAR bytes[4] = {};
    DWORD count = 0;
    LONG port = -1;
    UCHAR mode = 0;
    for (FT_HANDLE handle : unknown) {
        const std::vector<std::pair<const char*, std::function<FT_STATUS()>>> calls = {
            {"FT_Close", [&] { return d2xx.FT_Close(handle); }},
            {"FT_SetTimeouts", [&] { return d2xx.FT_SetTimeouts(handle, 1, 1); }},
            {"FT_Read", [&] { return d2xx.FT_Read(handle, bytes, 4, &count); }},
            {"FT_Write", [&] { return d2xx.FT_Write(handle, bytes, 4, &count); }},
            {"FT_SetBaudRate", [&] { return d2xx.FT_SetBaudRate(handle, 9600); }},
            {"FT_SetDivisor", [&] { return d2xx.FT_SetDivisor(handle, 3); }},
            {"FT_SetDataCharacteristics", [&] { return d2xx.FT_SetDataCharacteristics(handle, 8, 0, 0); }},
            {"FT_SetFlowControl", [&] { return d2xx.FT_SetFlowControl(handle, 0, 0, 0); }},
            {"FT_SetDtr", [&] { return d2xx.FT_SetDtr(handle); }},
            {"FT_ClrDtr", [&] { return d2xx.FT_ClrDtr(handle); }},
            {"FT_SetRts", [&] { return d2xx.FT_SetRts(handle); }},
            {"FT_ClrRts", [&] { return d2xx.FT_ClrRts(handle); }},
            {"FT_SetBitMode", [&] { return d2xx.FT_SetBitMode(handle, 0, 0); }},
            {"FT_GetBitMode", [&] { return d2xx.FT_GetBitMode(handle, &mode); }},
            {"FT_GetComPortNumber", [&] { return d2xx.FT_GetComPortNumber(handle, &port); }},
            {"FT_Purge", [&] { return d2xx.FT_Purge(handle, 3); }},
            {"FT_SetLatencyTimer", [&] { return d2xx.FT_SetLatencyTimer(handle, 2); }},
            {"FT_SetChars", [&] { return d2xx.FT_SetChars(handle, 0, 0, 0, 0); }},
        };
        for (const auto& call : calls) {
            SCOPED_TRACE(call.first);
            EXPECT_EQ(call.second(), FT_INVALID_HANDLE);
        }
    }
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port, -1);

    char text[64];
    EXPECT_EQ(d2xx.FT_ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY), FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_ListDevices(nullptr, nullptr, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER), FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_ListDevices(nullptr, text, FT_LIST_BY_INDEX | 4), FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_ListDevices(nullptr, nullptr, FT_LIST_ALL | FT_OPEN_BY_SERIAL_NUMBER), FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_ListDevices(nullptr, nullptr, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_Open(0, nullptr), FT_INVALID_PARAMETER);
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(d2xx.FT_OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>(slave.c_str()), FT_OPEN_BY_SERIAL_NUMBER, nullptr),
              FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>(slave.c_str()), 4, &handle), FT_INVALID_PARAMETER);
    EXPECT_EQ(handle, nullptr);

    handle = openSlave();
    EXPECT_EQ(d2xx.FT_Read(handle, bytes, 4, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_Read(handle, nullptr, 4, &count), FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_Write(handle, bytes, 4, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_Write(handle, nullptr, 4, &count), FT_INVALID_PARAMETER);
    EXPECT_EQ(d2xx.FT_Close(handle), FT_OK);
    EXPECT_EQ(d2xx.FT_Close(handle), FT_INVALID_HANDLE);  // closed handles are not reused
}

// The listing agrees with itself: a count, then a NUL-terminated text for
// each index below it, and FT_DEVICE_NOT_FOUND past it. (On a machine
// without USB serial ports the count is 0.)
TEST_F(SerialLibrary, ListsWhatItCounts) {
    DWORD count = 1234;
    ASSERT_EQ(d2xx.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    ASSERT_LT(count, 1234u);
    for (DWORD index = 0; index <= count; ++index) {
        for (const DWORD which : {DWORD{FT_OPEN_BY_SERIAL_NUMBER}, DWORD{FT_OPEN_BY_DESCRIPTION}}) {
            char text[64];
            std::memset(text, 'x', sizeof text);
            const FT_STATUS status = d2xx.FT_ListDevices(reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(index)),
                                                         text, FT_LIST_BY_INDEX | which);
            if (index == count) {
                EXPECT_EQ(status, FT_DEVICE_NOT_FOUND);
            } else {
                EXPECT_EQ(status, FT_OK);
                EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr);
            }
        }
    }
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(d2xx.FT_Open(static_cast<int>(count), &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(d2xx.FT_Open(-1, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, nullptr);
}

// One holder at a time, also within one process; a closed port opens again.
// Missing devices and files that are no terminal do not open.
TEST_F(SerialLibrary, OpensForOneHolder) {
    FT_HANDLE first = openSlave();
    FT_HANDLE second = nullptr;
    EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>(slave.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &second),
              FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(d2xx.FT_Close(first), FT_OK);
    second = openSlave();
    EXPECT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(d2xx.FT_Close(second), FT_OK);

    char file[] = "/tmp/tolvane-serial-XXXXXX";
    const int made = mkstemp(file);
    ASSERT_GE(made, 0);
    close(made);
    for (const char* path : {"/dev/tolvane-no-such-port", "/dev/null", static_cast<const char*>(file), "/tmp"}) {
        SCOPED_TRACE(path);
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>(path), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_OPENED);
        EXPECT_EQ(handle, nullptr);
    }
    unlink(file);
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>("no such serial"), FT_OPEN_BY_SERIAL_NUMBER, &handle),
              FT_DEVICE_NOT_FOUND);
}

// The reason of the last open that failed, through the library's own
// export: copied NUL-terminated and cut to the buffer, cleared by an open
// that succeeds; a null buffer or a size of 0 is refused.
TEST_F(SerialLibrary, TellsWhyTheLastOpenFailed) {
    typedef FT_STATUS (*OpenFailure)(char*, DWORD);
    const auto openFailure = d2xx.get<OpenFailure>("TolvaneSerial_OpenFailure");
    ASSERT_NE(openFailure, nullptr);
    char text[128];
    EXPECT_EQ(openFailure(nullptr, sizeof text), FT_INVALID_PARAMETER);
    EXPECT_EQ(openFailure(text, 0), FT_INVALID_PARAMETER);

    FT_HANDLE handle = nullptr;
    EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>("/dev/tolvane-no-such-port"), FT_OPEN_BY_SERIAL_NUMBER, &handle),
              FT_DEVICE_NOT_OPENED);
    ASSERT_EQ(openFailure(text, sizeof text), FT_OK);
    EXPECT_STREQ(text, "/dev/tolvane-no-such-port: no such device");
    char cut[8];
    std::memset(cut, 'x', sizeof cut);
    ASSERT_EQ(openFailure(cut, sizeof cut), FT_OK);
    EXPECT_EQ(std::string(cut, sizeof cut), std::string("/dev/to\0", 8));

    EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>("no such serial"), FT_OPEN_BY_SERIAL_NUMBER, &handle),
              FT_DEVICE_NOT_FOUND);
    ASSERT_EQ(openFailure(text, sizeof text), FT_OK);
    EXPECT_STREQ(text, "no serial port has the serial number \"no such serial\"");

    handle = openSlave();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(openFailure(text, sizeof text), FT_OK);
    EXPECT_STREQ(text, "");
    // A second open of the port in this process: the exclusive flag that
    // the first set refuses it (where the flag cannot be read, the flock).
    FT_HANDLE second = nullptr;
    EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>(slave.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &second),
              FT_DEVICE_NOT_OPENED);
    ASSERT_EQ(openFailure(text, sizeof text), FT_OK);
    EXPECT_EQ(std::string(text),
              slave + (terminalLayer().exclusiveFlag ? " is in exclusive use (TIOCEXCL) by another open of it in this program"
                                                     : " is open in this program already (another open of it holds its flock)"));
    EXPECT_EQ(d2xx.FT_Close(handle), FT_OK);
}

// A read returns as soon as the bytes asked for are there, else when the
// time-out has run out from its start, with what came; a purge empties
// what waits to be read.
TEST_F(SerialLibrary, ReadsWithinTheTimeout) {
    using Clock = std::chrono::steady_clock;
    FT_HANDLE handle = openSlave();
    ASSERT_EQ(d2xx.FT_SetTimeouts(handle, 300, 300), FT_OK);
    char got[8] = {};
    DWORD count = 99;

    fromNode("abcde");
    EXPECT_EQ(d2xx.FT_Read(handle, got, 5, &count), FT_OK);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(got, 5), "abcde");

    fromNode("xyz");
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(d2xx.FT_Read(handle, got, 5, &count), FT_OK);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(got, 3), "xyz");

    fromNode("\x0d\x0a\x11\x13\x03");  // CR, LF, XON, XOFF, ^C: all data on a raw line
    EXPECT_EQ(d2xx.FT_Read(handle, got, 5, &count), FT_OK);
    EXPECT_EQ(std::string(got, count), "\x0d\x0a\x11\x13\x03");

    fromNode("stale");
    usleep(50000);
    EXPECT_EQ(d2xx.FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    ASSERT_EQ(d2xx.FT_SetTimeouts(handle, 50, 50), FT_OK);
    EXPECT_EQ(d2xx.FT_Read(handle, got, 5, &count), FT_OK);
    EXPECT_EQ(count, 0u);

    DWORD sent = 0;
    char frame[] = "\x05\x00\x00\x00\xc0\xc5";
    EXPECT_EQ(d2xx.FT_Write(handle, frame, 6, &sent), FT_OK);
    EXPECT_EQ(sent, 6u);
    char seen[6] = {};
    EXPECT_EQ(read(master, seen, sizeof seen), 6);
    EXPECT_EQ(std::memcmp(seen, frame, 6), 0);  // no output processing
    EXPECT_EQ(d2xx.FT_Close(handle), FT_OK);
}

// An adapter unplugged, here the master closed (the kernel then hangs up
// the slave): reads and writes fail rather than wait out the time-out.
TEST_F(SerialLibrary, FailsWhenTheLineHangsUp) {
    FT_HANDLE handle = openSlave();
    ASSERT_EQ(d2xx.FT_SetTimeouts(handle, 2000, 2000), FT_OK);
    close(master);
    master = -1;
    char bytes[4] = {};
    DWORD count = 99;
    EXPECT_EQ(d2xx.FT_Read(handle, bytes, 4, &count), FT_IO_ERROR);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(d2xx.FT_Write(handle, bytes, 4, &count), FT_IO_ERROR);
    EXPECT_EQ(d2xx.FT_Close(handle), FT_OK);
}

// The line as stty words (line-cases.h), read through the master.
static std::string lineWords(int master) {
    termios line{};
    if (tcgetattr(master, &line) != 0) return "unreadable";
    const auto word = [&](tcflag_t flag, const char* name) {
        return std::string((line.c_cflag & flag) != 0 ? " " : " -") + name;
    };
    return std::to_string(terminalRate(master)) + word(CSTOPB, "cstopb") + word(PARODD, "parodd") +
           word(CMSPAR, "cmspar") + word(CRTSCTS, "crtscts");
}

// What each set-up call makes of the line (line-cases.h, the table that
// the Wine leg runs as well), read back through the master.
TEST_F(SerialLibrary, SetsTheLine) {
    const TerminalLayer& layer = terminalLayer();
    for (const linecases::Case& c : linecases::cases()) {
        SCOPED_TRACE(c.name);
        // Under qemu a rate or mark and space parity may not reach the pty
        // (terminal-layer.h): then only what the library answers counts,
        // and a rate without B constant, which needs termios2, is refused.
        const bool shows = c.needs == linecases::Needs::Nothing ||
                           (c.needs == linecases::Needs::HighRates && layer.highRates) ||
                           (c.needs == linecases::Needs::CustomRates && layer.customRates) ||
                           (c.needs == linecases::Needs::StickParity && layer.stickParity);
        // qemu drops CMSPAR on the way, and what the kernel then got, and
        // answers, is unknown.
        if (c.needs == linecases::Needs::StickParity && !layer.stickParity) continue;
        FT_HANDLE handle = openSlave();
        for (const linecases::Step& step : c.steps) {
            const bool refusedHere = c.needs == linecases::Needs::CustomRates && !shows;
            EXPECT_EQ(linecases::run(d2xx, handle, step), refusedHere ? FT_INVALID_BAUD_RATE : step.status);
        }
        if (shows) {
            EXPECT_EQ(lineWords(master), c.line);
        }
        EXPECT_EQ(d2xx.FT_Close(handle), FT_OK);
    }
}

// As an adapter just opened: raw, 8 bits, the receiver on; the calls a
// serial driver has no counterpart for answer FT_NOT_SUPPORTED.
TEST_F(SerialLibrary, OpensRawAndRefusesWhatADriverLacks) {
    FT_HANDLE handle = openSlave();
    termios line = settings();
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));

    EXPECT_EQ(d2xx.FT_SetBitMode(handle, 0, FT_BITMODE_RESET), FT_OK);
    EXPECT_EQ(d2xx.FT_SetBitMode(handle, 0xFF, 0x01), FT_NOT_SUPPORTED);
    LONG port = -7;
    EXPECT_EQ(d2xx.FT_GetComPortNumber(handle, &port), FT_NOT_SUPPORTED);
    EXPECT_EQ(port, -7);
    UCHAR mode = 0xAA;
    EXPECT_EQ(d2xx.FT_GetBitMode(handle, &mode), FT_NOT_SUPPORTED);
    EXPECT_EQ(mode, 0xAA);
    EXPECT_EQ(d2xx.FT_SetChars(handle, 0x7E, 1, 0, 0), FT_NOT_SUPPORTED);
    EXPECT_EQ(d2xx.FT_Close(handle), FT_OK);
}

// Each sign that another program holds the port keeps the library out on
// its own, whatever this process's rights (root passes TIOCEXCL by): the
// exclusive flag, an flock, a UUCP lock file of a live process. The test
// process is the holder here, so that no other process has the port open.
// A lock of a process that is gone holds nothing, and is replaced.
TEST_F(SerialLibrary, RefusesAPortHeldInAnyWay) {
    const std::string lockFile = "/run/lock/LCK.." + slave.substr(5).replace(3, 1, "_");  // LCK..pts_N
    const pid_t live = fork();
    if (live == 0) {
        pause();
        _exit(0);
    }
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const auto lockBy = [&](pid_t pid) {
        std::FILE* lock = std::fopen(lockFile.c_str(), "w");
        ASSERT_NE(lock, nullptr);
        std::fprintf(lock, "%10d\n", static_cast<int>(pid));
        std::fclose(lock);
    };

    // The live holder ends with the test, also when an assertion ends it early.
    const struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{live};

    const int own = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(own, 0);
    FT_HANDLE handle = nullptr;
    if (terminalLayer().exclusiveFlag) {  // qemu's user mode cannot read it back
        ASSERT_EQ(ioctl(own, TIOCEXCL), 0);
        EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>(slave.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_OPENED);
        int exclusive = 0;
        EXPECT_EQ(ioctl(own, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);  // not cleared
        ASSERT_EQ(ioctl(own, TIOCNXCL), 0);
    }

    ASSERT_EQ(flock(own, LOCK_EX), 0);
    EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>(slave.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_OPENED);
    ASSERT_EQ(flock(own, LOCK_UN), 0);
    close(own);

    lockBy(live);
    EXPECT_EQ(d2xx.FT_OpenEx(const_cast<char*>(slave.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_OPENED);
    lockBy(gone);
    handle = openSlave();
    ASSERT_NE(handle, nullptr);
    std::ifstream lock(lockFile);
    int owner = 0;
    lock >> owner;
    EXPECT_EQ(owner, static_cast<int>(getpid()));  // the stale lock replaced by ours
    EXPECT_EQ(d2xx.FT_Close(handle), FT_OK);
    EXPECT_NE(access(lockFile.c_str(), F_OK), 0);  // and ours removed at close
    unlink(lockFile.c_str());
}

// The line as another program left it (115200 baud, canonical, echo) is
// back when the handle closes, however the library set it meanwhile.
TEST_F(SerialLibrary, PutsTheLineBackAtClose) {
    if (!terminalLayer().customRates || !terminalLayer().highRates)
        GTEST_SKIP() << "qemu's user mode has no termios2 (TCGETS2), with which the line is saved and put back, "
                        "and passes no 1,000,000 baud (terminal-layer.h)";
    termios before = settings();
    before.c_lflag |= ICANON | ECHO;
    cfsetispeed(&before, B115200);
    cfsetospeed(&before, B115200);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &before), 0);
    before = settings();
    FT_HANDLE handle = openSlave();
    d2xx.FT_SetDivisor(handle, 26);  // a rate without B constant, where termios2 gets through
    EXPECT_EQ(d2xx.FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), FT_OK);
    EXPECT_EQ(d2xx.FT_SetFlowControl(handle, FT_FLOW_RTS_CTS, 0, 0), FT_OK);
    EXPECT_EQ(d2xx.FT_SetBaudRate(handle, 57600), FT_OK);
    const termios during = settings();
    EXPECT_EQ(cfgetospeed(&during), B57600);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    EXPECT_EQ(d2xx.FT_Close(handle), FT_OK);
    const termios after = settings();
    EXPECT_EQ(cfgetospeed(&after), B115200);
    EXPECT_EQ(cfgetispeed(&after), B115200);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// Signals that interrupt a read's wait neither shorten its time-out nor
// stretch it (each wait counts from the call's start, not from the
// signal).
TEST_F(SerialLibrary, SignalsDoNotMoveTheTimeout) {
    using Clock = std::chrono::steady_clock;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &before), 0);  // no SA_RESTART: waits end with EINTR
    FT_HANDLE handle = openSlave();
    ASSERT_EQ(d2xx.FT_SetTimeouts(handle, 300, 300), FT_OK);
    const itimerval every20ms{{0, 20000}, {0, 20000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every20ms, nullptr), 0);
    char got[4] = {};
    DWORD count = 99;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(d2xx.FT_Read(handle, got, 4, &count), FT_OK);
    const Clock::duration took = Clock::now() - start;
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(d2xx.FT_Close(handle), FT_OK);
}
