// The D2XX binding against the virtual adapter, loaded into this process.
//
// FT_Initialise loads the library by its bare file name, and the system
// takes a library of that name that is already loaded. So the fixture loads
// the virtual adapter from the build tree first: FT_Initialise then binds
// to it, and it stays mapped after FT_Finalise, so that a stale entry point
// would answer (and fail the test) instead of jumping into freed code.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "d2xx/d2xx.h"
#include "platform/platform.h"

namespace {

// The virtual adapter's full path, which the build gives.
std::string virtualAdapter() { return VIRTUAL_ADAPTER_LIBRARY; }

class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = virtualAdapter();
        held = platform::loadLibrary(path.c_str());
        ASSERT_NE(held, nullptr) << "no virtual adapter at " << path << " (build the virtual_adapter target)";
    }
    void TearDown() override {
        FT_Finalise();
        if (held != nullptr) platform::freeLibrary(held);
    }

private:
    platform::Library held = nullptr;
};

}  // namespace

// Every call reaches the library, and the last result is that of the most
// recent call, failures included.
TEST_F(Binding, ForwardsAndKeepsTheLastResult) {
    ASSERT_EQ(FT_Initialise(), FT_OK);
    EXPECT_EQ(FT_GetLastError(), FT_OK);

    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(0, &handle), FT_OK);
    EXPECT_NE(handle, nullptr);
    FT_HANDLE again = nullptr;
    EXPECT_EQ(FT_Open(0, &again), FT_DEVICE_NOT_OPENED);  // open on one handle at a time
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(FT_GetLastError(), FT_DEVICE_NOT_OPENED);

    // Loading again while loaded succeeds and resets the last result.
    EXPECT_EQ(FT_Initialise(), FT_OK);
    EXPECT_EQ(FT_GetLastError(), FT_OK);

    LONG port = -1;
    EXPECT_EQ(FT_GetComPortNumber(handle, &port), FT_OK);
    EXPECT_GE(port, 0);
    EXPECT_EQ(FT_SetChars(handle, 0xC4, 1, 0, 0), FT_OK);
    EXPECT_EQ(FT_Close(handle), FT_OK);
    EXPECT_EQ(FT_Close(handle), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_GetLastError(), FT_INVALID_HANDLE);
}

// After FT_Finalise every forwarding call answers FT_NOT_SUPPORTED without
// reaching the library or writing its out-parameters, until FT_Initialise
// binds everything afresh.
TEST_F(Binding, FinaliseUnbindsEveryEntryPoint) {
    ASSERT_EQ(FT_Initialise(), FT_OK);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(0, &handle), FT_OK);
    FT_Finalise();
    FT_Finalise();  // not loaded: nothing to do

    // Out-parameters preset to values the library would overwrite.
    DWORD count = 1234;
    char text[64] = "(null)";
    FT_HANDLE opened = &count;
    DWORD sent = 99;
    DWORD read = 99;
    UCHAR bytes[8] = {0x05, 0x00, 0x00, 0x00, 0xC0, 0xC5};
    UCHAR mode = 0xAA;
    LONG port = -7;
    char serial[] = "VA000001";
    const std::vector<std::pair<const char*, std::function<FT_STATUS()>>> calls = {
        {"FT_ListDevices", [&] { return FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY); }},
        {"FT_ListDevices by index", [&] { return FT_ListDevices(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER); }},
        {"FT_Open", [&] { return FT_Open(0, &opened); }},
        {"FT_OpenEx", [&] { return FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &opened); }},
        {"FT_Close", [&] { return FT_Close(handle); }},
        {"FT_SetTimeouts", [&] { return FT_SetTimeouts(handle, 1000, 1000); }},
        {"FT_Read", [&] { return FT_Read(handle, bytes, sizeof bytes, &read); }},
        {"FT_Write", [&] { return FT_Write(handle, bytes, 6, &sent); }},
        {"FT_SetBaudRate", [&] { return FT_SetBaudRate(handle, 1000000); }},
        {"FT_SetDivisor", [&] { return FT_SetDivisor(handle, 3); }},
        {"FT_SetDataCharacteristics", [&] { return FT_SetDataCharacteristics(handle, 8, 0, 0); }},
        {"FT_SetFlowControl", [&] { return FT_SetFlowControl(handle, 0, 0x11, 0x13); }},
        {"FT_SetDtr", [&] { return FT_SetDtr(handle); }},
        {"FT_ClrDtr", [&] { return FT_ClrDtr(handle); }},
        {"FT_SetRts", [&] { return FT_SetRts(handle); }},
        {"FT_ClrRts", [&] { return FT_ClrRts(handle); }},
        {"FT_SetBitMode", [&] { return FT_SetBitMode(handle, 0, 0); }},
        {"FT_GetBitMode", [&] { return FT_GetBitMode(handle, &mode); }},
        {"FT_GetComPortNumber", [&] { return FT_GetComPortNumber(handle, &port); }},
        {"FT_Purge", [&] { return FT_Purge(handle, 3); }},
        {"FT_SetLatencyTimer", [&] { return FT_SetLatencyTimer(handle, 2); }},
        {"FT_SetChars", [&] { return FT_SetChars(handle, 0xC4, 1, 0, 0); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        EXPECT_EQ(call.second(), FT_NOT_SUPPORTED);
        EXPECT_EQ(FT_GetLastError(), FT_NOT_SUPPORTED);
    }
    EXPECT_EQ(count, 1234u);
    EXPECT_EQ(std::string(text), "(null)");
    EXPECT_EQ(opened, &count);
    EXPECT_EQ(sent, 99u);
    EXPECT_EQ(read, 99u);
    EXPECT_EQ(mode, 0xAA);
    EXPECT_EQ(port, -7);

    // Loading again binds every entry point afresh; the library, kept
    // loaded, still holds the handle opened before.
    ASSERT_EQ(FT_Initialise(), FT_OK);
    EXPECT_EQ(FT_Close(handle), FT_OK);
    count = 0;
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_GE(count, 1u);
    FT_HANDLE reopened = nullptr;
    EXPECT_EQ(FT_Open(0, &reopened), FT_OK);
    EXPECT_NE(reopened, nullptr);
    EXPECT_EQ(FT_Close(reopened), FT_OK);
}

// TOLVANE_D2XX: unset or empty keeps the platform's library name (the
// system's search finds it), "serial" names the project's library in
// ../lib/tolvane/ from the program's folder (on Windows: beside the
// program), anything else is taken as it stands.
TEST(LibraryFile, FollowsTheSetting) {
    const std::string platformName = platform::d2xxLibraryName;
#if defined(_WIN32)
    const std::string serialFile = std::string("/opt/tolvane/bin\\") + platform::serialLibraryName;
#else
    const std::string serialFile = std::string("/opt/tolvane/bin/../lib/tolvane/") + platform::serialLibraryName;
#endif
    const struct {
        const char* setting;
        const char* folder;
        std::string file;
    } cases[] = {
        {nullptr, "/opt/tolvane/bin", platformName},
        {"", "/opt/tolvane/bin", platformName},
        {"serial", "/opt/tolvane/bin", serialFile},
        {"serial", "", ""},  // the program's folder unknown: nothing to load
        {"Serial", "/opt/tolvane/bin", "Serial"},
        {"/usr/lib/libother.so", "/opt/tolvane/bin", "/usr/lib/libother.so"},
        {"libftd2xx.so.1.4", "", "libftd2xx.so.1.4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting == nullptr ? "(unset)" : c.setting);
        EXPECT_EQ(d2xxLibraryFile(c.setting, c.folder), c.file);
    }
}

// The program's own folder is an absolute path without a trailing separator.
TEST(LibraryFile, ProgramFolderIsKnown) {
    const std::string folder = platform::programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    EXPECT_NE(folder.back(), '\\');
    EXPECT_NE(folder.find_first_of("/\\"), std::string::npos);
}
