// The fixture of the batch tests: a scenario of virtual adapters, each
// with a node and a flash file of its own and a log per process, and
// tolvane-batch run or started against it.
#ifndef TOLVANE_TESTS_BATCH_FIXTURE_H
#define TOLVANE_TESTS_BATCH_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"
#include "images.h"
#include "process.h"
#include "session.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> launcher = {
#ifdef TOLVANE_LAUNCHER
    TOLVANE_LAUNCHER
#endif
};

std::string readText(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// The image the tests write: a JN5168 header word and 3000 bytes.
Bytes testImage() {
    Bytes body(3000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    return imageFile(0x0008, body);
}

class BatchTest : public ProgramTest {
protected:
    /// `count` adapters VA000001..., each with a flash file of its own,
    /// before a JN5168 node; `more` is added at the end of each adapter's
    /// lines (by its number, from 1).
    std::string boards(int count, const std::map<int, std::string>& more = {}) const {
        std::string text;
        for (int i = 1; i <= count; ++i) {
            const std::string serial = serialOf(i);
            text += "adapter serial=" + serial + " com=" + std::to_string(i) + "\n";
            text += "flash adapter=" + serial + " file=\"" + flashOf(i) + "\"\n";
            const auto extra = more.find(i);
            if (extra != more.end()) text += extra->second + "\n";
        }
        return text + "node chip=0x07030008 loader=0x01\n";
    }

    static std::string serialOf(int board) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "VA%06d", board);
        return serial;
    }
    std::string flashOf(int board) const { return pathOf("flash-" + std::to_string(board) + ".bin"); }
    bool flashed(int board) const { return fs::exists(fs::u8path(flashOf(board))); }
    Bytes flashBytes(int board) const {
        const std::string text = readText(flashOf(board));
        return Bytes(text.begin(), text.end());
    }

    /// Writes the scenario in one step (a rename), so that a tolvane that
    /// reads it meanwhile sees the old or the new one whole.
    void setScenario(const std::string& text) const {
        const std::string next = pathOf("scenario.next");
        { std::ofstream(fs::u8path(next), std::ios::binary) << text; }
        fs::rename(fs::u8path(next), fs::u8path(pathOf("scenario.txt")));
    }

    std::string image() const { return writeFile("app.bin", testImage()); }

    /// Every virtual adapter log of the test, one per tolvane process.
    std::vector<std::string> logs() const {
        std::vector<std::string> texts;
        for (const auto& entry : fs::directory_iterator(fs::u8path(pathOf(""))))
            if (entry.path().filename().u8string().rfind("log-", 0) == 0) texts.push_back(readText(entry.path().u8string()));
        return texts;
    }
    /// The logs of the processes that wrote (the scans' logs aside).
    std::vector<std::string> writerLogs() const {
        std::vector<std::string> texts;
        for (const std::string& log : logs())
            if (log.find("FT_OpenEx") != std::string::npos || log.find("node open") != std::string::npos) texts.push_back(log);
        return texts;
    }

    std::vector<std::pair<std::string, std::string>> environment() const {
        std::vector<std::pair<std::string, std::string>> variables = {
            {"TOLVANE_VIRTUAL_SCENARIO", pathOf("scenario.txt")},
            {"TOLVANE_VIRTUAL_LOG", pathOf("log-%p.txt")},
            {"TOLVANE_D2XX", ""},
            {"TOLVANE_PROGRAM", tolvane()},
            // The batch's snapshot of the image goes here, where a test can see it gone.
            {"TMPDIR", temporaryFolder()},
            {"TMP", temporaryFolder()},
            {"TEMP", temporaryFolder()},
        };
#ifndef _WIN32
        variables.emplace_back("LD_LIBRARY_PATH", VIRTUAL_ADAPTER_DIR);
#endif
        return variables;
    }

    std::string temporaryFolder() const {
        const std::string folder = pathOf("tmp");
        fs::create_directories(fs::u8path(folder));
        return folder;
    }
    /// What the batches left in the temporary folder.
    std::size_t leftInTemporaryFolder() const {
        const auto entries = fs::directory_iterator(fs::u8path(temporaryFolder()));
        return static_cast<std::size_t>(std::distance(fs::begin(entries), fs::end(entries)));
    }

    /// The records of a report, by port.
    std::map<std::string, nlohmann::json> records(const std::string& report) const {
        std::map<std::string, nlohmann::json> byPort;
        for (const std::string& line : linesOf(readText(report))) {
            const nlohmann::json record = nlohmann::json::parse(line);
            byPort[record.at("port").get<std::string>()] = record;
        }
        return byPort;
    }

    /// How many writers have their node's update open.
    std::size_t updatesOpen() const {
        std::size_t count = 0;
        for (const std::string& log : writerLogs()) count += log.find("node open application") != std::string::npos;
        return count;
    }

    /// The tolvane for the boards: on Windows the copy beside the virtual
    /// adapter; in a cross build a script that runs it through the emulator.
    std::string tolvane() const {
#ifdef _WIN32
        return std::string(VIRTUAL_ADAPTER_DIR) + "/" + fs::path(TOLVANE_PROGRAM_FILE).filename().string();
#else
        if (launcher.empty()) return TOLVANE_PROGRAM_FILE;
        const std::string script = pathOf("tolvane-emulated");
        std::ofstream out(script);
        out << "#!/bin/sh\nexec";
        for (const std::string& word : launcher) out << " '" << word << "'";
        out << " '" << TOLVANE_PROGRAM_FILE << "' \"$@\"\n";
        out.close();
        fs::permissions(script, fs::perms::owner_all);
        return script;
#endif
    }

    /// The tolvane that the test starts itself: the harness puts the
    /// emulator before it already, so a cross build takes the program, not
    /// the script that would run the emulator twice.
    std::string tolvaneStartedHere() const {
#ifdef _WIN32
        return tolvane();
#else
        return TOLVANE_PROGRAM_FILE;
#endif
    }

    Finished batch(const std::vector<std::string>& arguments) const {
        Streams streams;
        streams.errorsKept = true;
        return runProgram(TOLVANE_BATCH_FILE, arguments, environment(), streams);
    }

    std::unique_ptr<Session> startBatch(const std::vector<std::string>& arguments, bool terminal = false,
                                        unsigned short rows = 40, unsigned short columns = 160) const {
        return std::make_unique<Session>(TOLVANE_BATCH_FILE, arguments, environment(), pathOf("out.txt"),
                                         pathOf("err.txt"), terminal, rows, columns);
    }
};

}  // namespace

#endif  // TOLVANE_TESTS_BATCH_FIXTURE_H
