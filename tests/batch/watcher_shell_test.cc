// The watcher's shell children (the checks of tolvane-batch): the command
// reaches the shell exactly as given, the variables given are in its
// environment over this process's, and a kill ends what the shell started
// too, so that its streams close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "batch/process.h"

namespace {

class Collector final : public batch::ChildSink {
public:
    std::map<std::size_t, std::string> outputs;
    std::map<std::size_t, batch::Ending> endings;
    batch::ChildWatcher* watcher = nullptr;
    std::size_t stopWhenWaiting = 99;

    void output(std::size_t key, bool, const char* bytes, std::size_t size) override {
        outputs[key].append(bytes, size);
        if (key == stopWhenWaiting && outputs[key].rfind("waiting", 0) == 0 && outputs[key].find('\n') != std::string::npos) {
            watcher->kill(key);
            stopWhenWaiting = 99;
        }
    }
    void ended(std::size_t key, batch::Ending ending) override { endings[key] = ending; }
    void interrupted(bool) override {}
};

std::string withoutCarriageReturns(std::string text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

TEST(ChildWatcherShell, TakesTheCommandAsGivenWithItsVariables) {
#ifdef _WIN32
    _putenv_s("TOLVANE_TEST_OLD", "this process's");
    const std::string quoting = "echo %TOLVANE_TEST_OLD%/%TOLVANE_TEST_NEW%/\"a & b\" 'c'";
    const std::string listing = "set TOLVANE_TEST_";
#else
    setenv("TOLVANE_TEST_OLD", "this process's", 1);
    const std::string quoting = "printf '%s|' \"$TOLVANE_TEST_OLD\" \"$TOLVANE_TEST_NEW\" '\"a & b\"' \\'c\\'; echo";
    const std::string listing = "env | grep ^TOLVANE_TEST_ | sort";
#endif
    Collector sink;
    batch::ChildWatcher watcher(sink);
    const std::vector<std::pair<std::string, std::string>> variables = {{"TOLVANE_TEST_OLD", "replaced"},
                                                                        {"TOLVANE_TEST_NEW", "new value"}};
    watcher.startShell(0, quoting, variables);
    watcher.startShell(1, listing, variables);
    watcher.startShell(2, "exit 7", {});
    while (sink.endings.size() < 3) watcher.wait(std::chrono::milliseconds(100));
#ifdef _WIN32
    EXPECT_EQ(withoutCarriageReturns(sink.outputs[0]), "replaced/new value/\"a & b\" 'c'\n");
#else
    EXPECT_EQ(sink.outputs[0], "replaced|new value|\"a & b\"|'c'|\n");
#endif
    EXPECT_EQ(withoutCarriageReturns(sink.outputs[1]), "TOLVANE_TEST_NEW=new value\nTOLVANE_TEST_OLD=replaced\n");
    EXPECT_EQ(sink.endings[2].shellStatus(), 7);
}

TEST(ChildWatcherShell, AKillEndsWhatTheShellStarted) {
    // The shell's child holds the output: the shell's end comes only once
    // that child has gone as well.
#ifdef _WIN32
    const std::string command = "echo waiting& ping -n 100000 127.0.0.1 >nul";
#else
    const std::string command = "sleep 100000 & echo waiting $!; wait";
#endif
    Collector sink;
    batch::ChildWatcher watcher(sink);
    sink.watcher = &watcher;
    sink.stopWhenWaiting = 0;
    watcher.startShell(0, command, {});
    while (sink.endings.empty()) watcher.wait(std::chrono::milliseconds(100));
#ifdef _WIN32
    EXPECT_EQ(sink.endings[0].status, 0xC000013Au);
#else
    EXPECT_TRUE(sink.endings[0].signalled);
#endif
#ifdef __linux__
    std::istringstream words(sink.outputs[0]);
    std::string word, pid;
    words >> word >> pid;
    ASSERT_FALSE(pid.empty()) << sink.outputs[0];
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    std::getline(stat, text);
    // Gone, or a zombie its new parent has not reaped yet.
    EXPECT_TRUE(text.empty() || text.find(") Z ") != std::string::npos) << text;
#endif
}

}  // namespace
