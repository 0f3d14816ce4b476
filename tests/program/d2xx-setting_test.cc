// TOLVANE_D2XX through the built program: which library file it loads.
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "platform/platform.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

const std::string scanOfTheDefault =
    "Device-0: Port: COM3, Serial: VA000001, Description: Virtual JN5168 node\n";
const std::string notFound = "FTD2XX Library Not Found.";

class D2xxSetting : public ProgramTest {
protected:
    // Runs `program -s` with TOLVANE_D2XX set to `setting` (empty: unset),
    // where the loader's own search finds `searched` or nothing.
    Finished scan(const std::string& program, const std::string& setting, const std::string& searched) const {
        std::vector<std::pair<std::string, std::string>> environment{
            {"TOLVANE_D2XX", setting}, {"TOLVANE_VIRTUAL_SCENARIO", ""}, {"TOLVANE_VIRTUAL_LOG", ""}};
        environment.emplace_back("LD_LIBRARY_PATH", searched);
        environment.emplace_back("DYLD_LIBRARY_PATH", searched);
        Streams streams;
        streams.errorsKept = true;
        return runProgram(program, {"-s"}, environment, streams);
    }

    // The program to start so that the loader's search looks in `searched`:
    // on Windows, which searches beside the program, its copy there;
    // elsewhere the build's, with the search path that scan() sets.
    static std::string programSearching([[maybe_unused]] const std::string& searched) {
#ifdef _WIN32
        return searched + "/" + fs::path(TOLVANE_PROGRAM_FILE).filename().string();
#else
        return TOLVANE_PROGRAM_FILE;
#endif
    }
};

}  // namespace

// A full path loads that file; a file that is missing or no library gives
// the message of a missing library; empty is the same as unset.
TEST_F(D2xxSetting, NamesTheLibraryFile) {
    const std::string notALibrary = writeFile("not-a-library.so", {'t', 'e', 'x', 't'});
    const struct {
        const char* title;
        std::string setting;
        std::string searched;  // where the loader's search looks
        std::string output;    // after the banner
        int exitCode;
    } cases[] = {
        {"a full path", VIRTUAL_ADAPTER_LIBRARY, NO_LIBRARY_DIR, scanOfTheDefault, 0},
        {"a missing file", pathOf("missing.so"), VIRTUAL_ADAPTER_DIR, notFound, 1},
        {"not a library", notALibrary, VIRTUAL_ADAPTER_DIR, notFound, 1},
        {"empty, as unset: the search finds it", "", VIRTUAL_ADAPTER_DIR, scanOfTheDefault, 0},
        {"empty, as unset: nothing to find", "", NO_LIBRARY_DIR, notFound, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Finished finished = scan(programSearching(c.searched), c.setting, c.searched);
        EXPECT_EQ(finished.output, banner + c.output);
        EXPECT_EQ(finished.exitCode, c.exitCode);
        if (c.exitCode == 0) {
            EXPECT_EQ(finished.errors, "");
            continue;
        }
        // Standard error names the file tried, where its name came from,
        // the loader's own reason, and what else to try.
        const std::string file = c.setting.empty() ? platform::d2xxLibraryName : c.setting;
        const std::string from = c.setting.empty() ? "" : " (from TOLVANE_D2XX)";
        const std::string head = "tolvane: cannot load the D2XX library \"" + file + "\"" + from + ": ";
        const std::string hint = std::string("\ntolvane: ") + platform::libraryHint + "\n";
        ASSERT_GT(finished.errors.size(), head.size() + hint.size());
        EXPECT_EQ(finished.errors.substr(0, head.size()), head);
        EXPECT_EQ(finished.errors.substr(finished.errors.size() - hint.size()), hint);
        EXPECT_EQ(finished.errors.find('\n'), finished.errors.size() - hint.size()) << finished.errors;
#ifndef _WIN32
        if (c.setting == pathOf("missing.so")) {
            EXPECT_NE(finished.errors.find("No such file or directory"), std::string::npos);
        }
#endif
    }
}

// A library that loads but has none of the D2XX entry points lists
// nothing, and says why.
TEST_F(D2xxSetting, LibraryWithoutEntryPointsIsNamed) {
#ifdef _WIN32
    const std::string other = "kernel32.dll";
#else
    const std::string other = "libc.so.6";
#endif
    const Finished finished = scan(TOLVANE_PROGRAM_FILE, other, NO_LIBRARY_DIR);
    EXPECT_EQ(finished.output, banner);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.errors,
              "tolvane: \"" + other + "\" has none of the D2XX entry points: is TOLVANE_D2XX a D2XX library?\n");
}

// "serial" is the project's serial-port library in ../lib/tolvane/ from the
// program's own folder (on Windows: beside the program, as the zip has
// it), else in the build tree's folder of it, wherever the program is
// started from. A copy of the virtual adapter
// stands in for it under that name.
TEST_F(D2xxSetting, SerialIsTheLibraryBesideTheProgram) {
    const fs::path root = pathOf("prefix");
    const fs::path program = root / "bin" / fs::path(TOLVANE_PROGRAM_FILE).filename();
    fs::create_directories(root / "bin");
    fs::copy_file(TOLVANE_PROGRAM_FILE, program);

    // Not found: one line names both places looked in, and offers no
    // TOLVANE_D2XX=serial, which was asked for.
    const Finished without = scan(program.string(), "serial", NO_LIBRARY_DIR);
    EXPECT_EQ(without.output, banner + notFound);
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_EQ(std::count(without.errors.begin(), without.errors.end(), '\n'), 1) << without.errors;
    EXPECT_NE(without.errors.find(platform::serialLibraryFolder), std::string::npos) << without.errors;
    EXPECT_NE(without.errors.find(platform::serialLibraryBuildFolder), std::string::npos) << without.errors;

    // A build tree's folder of it.
    const fs::path built = root / "bin" / fs::path(platform::serialLibraryBuildFolder).relative_path();
    fs::create_directories(built);
    fs::copy_file(VIRTUAL_ADAPTER_LIBRARY, built / platform::serialLibraryName);
    const Finished inTheBuild = scan(program.string(), "serial", NO_LIBRARY_DIR);
    EXPECT_EQ(inTheBuild.output, banner + scanOfTheDefault);
    EXPECT_EQ(inTheBuild.exitCode, 0);
    fs::remove_all(built);

#if defined(_WIN32)
    const fs::path folder = root / "bin";
#else
    const fs::path folder = root / "lib" / "tolvane";
#endif
    fs::create_directories(folder);
    fs::copy_file(VIRTUAL_ADAPTER_LIBRARY, folder / platform::serialLibraryName);
    const Finished with = scan(program.string(), "serial", NO_LIBRARY_DIR);
    EXPECT_EQ(with.output, banner + scanOfTheDefault);
    EXPECT_EQ(with.exitCode, 0);
}
