// The watcher of tolvane-batch over real processes, all started at once
// in one watcher: how each ends and all it printed come back, a start that
// fails comes back as an ended child, and a child that never ends is
// stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "batch/process.h"

namespace {

const std::vector<std::string> launcher = {
#ifdef TOLVANE_LAUNCHER
    TOLVANE_LAUNCHER
#endif
};

struct Case {
    const char* name;
    std::vector<std::string> arguments;  // of the child; empty: a program that cannot start
    std::size_t outputSize;              // bytes on standard output
    std::size_t errorSize;               // on standard error
};

class Collector final : public batch::ChildSink {
public:
    std::map<std::size_t, std::string> outputs;
    std::map<std::size_t, std::string> errors;
    std::map<std::size_t, batch::Ending> endings;
    batch::ChildWatcher* watcher = nullptr;
    std::size_t stopWhenWaiting = 0;

    void output(std::size_t key, bool error, const char* bytes, std::size_t size) override {
        (error ? errors : outputs)[key].append(bytes, size);
        // The child that never ends is stopped once it runs.
        if (key == stopWhenWaiting && outputs[key].rfind("waiting", 0) == 0) watcher->kill(key);
    }
    void ended(std::size_t key, batch::Ending ending) override { endings[key] = ending; }
    void interrupted(bool) override {}
};

TEST(ChildWatcher, HandsBackEachChildsOutputAndEnd) {
    const std::vector<Case> cases = {
        {"exits with its status", {"exit", "3"}, 0, 0},
        {"ends by a signal", {"signal"}, 0, 0},
        {"writes much", {"write", "3000000"}, 3000000, 3000},
        {"closes its output early", {"close-early"}, 6, 0},
        {"cannot start", {}, 0, 0},
        {"never ends, is stopped", {"forever"}, 8, 0},
    };
    Collector sink;
    batch::ChildWatcher watcher(sink);
    sink.watcher = &watcher;
    sink.stopWhenWaiting = cases.size() - 1;
    for (std::size_t key = 0; key < cases.size(); ++key) {
        std::vector<std::string> words = launcher;
        words.push_back(cases[key].arguments.empty() ? std::string(WATCHER_CHILD) + "-missing" : WATCHER_CHILD);
        words.insert(words.end(), cases[key].arguments.begin(), cases[key].arguments.end());
        watcher.start(key, words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
    }
    while (sink.endings.size() < cases.size()) watcher.wait(std::chrono::milliseconds(100));

    for (std::size_t key = 0; key < cases.size(); ++key) {
        const Case& c = cases[key];
        // Through an emulator, the program that does not exist is the emulator's to refuse.
        if (c.arguments.empty() && !launcher.empty()) continue;
        EXPECT_EQ(sink.outputs[key].size(), c.outputSize) << c.name;
        EXPECT_EQ(sink.errors[key].size(), c.errorSize) << c.name;
    }
    const auto& end = sink.endings;
    EXPECT_TRUE(end.at(0).startProblem.empty());
    EXPECT_FALSE(end.at(0).signalled);
    EXPECT_EQ(end.at(0).status, 3u);
#ifdef _WIN32
    EXPECT_EQ(end.at(1).status, 3u);  // the C runtime's end for SIGTERM
    EXPECT_EQ(end.at(5).status, 0xC000013Au);
#else
    EXPECT_TRUE(end.at(1).signalled && end.at(1).signal == SIGTERM);
    EXPECT_TRUE(end.at(5).signalled && end.at(5).signal == SIGKILL);
#endif
    EXPECT_EQ(end.at(2).shellStatus(), 0);
    EXPECT_EQ(end.at(3).shellStatus(), 0);
    EXPECT_EQ(sink.outputs[3], "early\n");
    if (launcher.empty()) {
        EXPECT_FALSE(end.at(4).startProblem.empty()) << "a program that does not exist started";
    }
}

}  // namespace
