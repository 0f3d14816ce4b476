// tolvane-batch's retries, --retry-failed and the check after each write,
// through the built programs and the virtual adapter. A node with a state
// file keeps its open update between processes, as a real node does, and
// a fault with run=1 hits only the first process that writes to it.
#include "tests/batch/fixture.h"

namespace {

class RetriesTest : public BatchTest {
protected:
    /// Board `board`'s node keeps its state between processes; `fault`
    /// (without its adapter) hits only the first of them.
    std::string keeping(int board, const std::string& fault) const {
        const std::string serial = serialOf(board);
        return "node adapter=" + serial + " state=\"" + pathOf("state-" + std::to_string(board)) +
               "\"\nfault adapter=" + serial + " " + fault + " run=1";
    }

    /// The logs of the processes that wrote to a node with a state file,
    /// in the order they did.
    std::vector<std::string> attemptLogs() const {
        std::map<int, std::string> byRun;
        for (const std::string& log : logs()) {
            const std::size_t at = log.find("node state run=");
            if (at != std::string::npos) byRun[std::atoi(log.c_str() + at + 15)] = log;
        }
        std::vector<std::string> texts;
        for (const auto& entry : byRun) texts.push_back(entry.second);
        return texts;
    }

    Finished batchWith(const std::vector<std::string>& arguments) const {
        std::vector<std::pair<std::string, std::string>> variables = environment();
        variables.emplace_back("CHECK_FOLDER", pathOf(""));
        Streams streams;
        streams.errorsKept = true;
        return runProgram(TOLVANE_BATCH_FILE, arguments, variables, streams);
    }
};

TEST_F(RetriesTest, AFailureBeforeTheUpdateOpenedIsTriedAgainAtTheSameAddress) {
    // The first process's open is refused: the node stays where it was.
    setScenario(boards(1, {{1, keeping(1, "request=C1 status=0xFB")}}));
    const std::string report = pathOf("report.jsonl");
    const Finished run = batch({"-w", image(), "--retries", "2", "--report", report});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(flashed(1));
    const nlohmann::json record = records(report).at("VA000001");
    EXPECT_TRUE(record.at("written").get<bool>());
    const nlohmann::json& attempts = record.at("attempts");
    ASSERT_EQ(attempts.size(), 2u) << record.dump();
    EXPECT_EQ(attempts[0].at("status"), 0xFB);
    EXPECT_FALSE(attempts[0].at("reason").is_null());
    EXPECT_TRUE(attempts[1].at("address").is_null());
    EXPECT_EQ(attempts[1].at("status"), 0);
    EXPECT_TRUE(attempts[1].at("reason").is_null());
    const std::vector<std::string> written = attemptLogs();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].find("00 FF FE C0"), std::string::npos) << "the second went to 0xFFFE";
    EXPECT_NE(run.output.find("trying again (attempt 2 of 3)"), std::string::npos) << run.output;
    EXPECT_EQ(countOf(run.output, "trying again"), 1u) << run.output;
}

TEST_F(RetriesTest, ADataPhaseFailureIsTriedAgainAt65534) {
    // From the third block on, the first process hears nothing: its update stays open.
    setScenario(boards(1, {{1, keeping(1, "request=C3 occurrence=3 drop count=all")}}));
    const std::string report = pathOf("report.jsonl");
    const Finished run = batch({"-w", image(), "--retries", "1", "--report", report});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const Bytes file = testImage();
    EXPECT_EQ(flashBytes(1), padded(Bytes(file.begin() + 4, file.end())));
    const nlohmann::json record = records(report).at("VA000001");
    const nlohmann::json& attempts = record.at("attempts");
    ASSERT_EQ(attempts.size(), 2u) << record.dump();
    const std::string reason = attempts[0].at("reason").get<std::string>();
    EXPECT_NE(reason.find("the node's update is still open"), std::string::npos);
    // The way on names the user's image, not the batch's snapshot of it (gone by now).
    EXPECT_NE(reason.find(" -w " + image() + " writes again"), std::string::npos) << reason;
    EXPECT_EQ(reason.find(temporaryFolder()), std::string::npos) << reason;
    EXPECT_EQ(attempts[1].at("address"), "65534");
    EXPECT_EQ(record.at("status"), 0);
    EXPECT_EQ(record.at("chip"), "JN5168");
    const std::vector<std::string> written = attemptLogs();
    ASSERT_EQ(written.size(), 2u);
    // The second process met the open update and spoke to 0xFFFE from its first frame.
    EXPECT_NE(written[1].find("node state run=2 open"), std::string::npos) << written[1];
    EXPECT_NE(written[1].find("frame> 05 00 FF FE C0"), std::string::npos) << written[1];
    EXPECT_NE(written[1].find("node commit"), std::string::npos) << written[1];
}

TEST_F(RetriesTest, ARetryThatFindsNoNodeAt65534StaysThere) {
    // The first process leaves the update open; the second hears no reply
    // to its version request at 0xFFFE, so the node is still redirected:
    // the third goes there too.
    setScenario(boards(1, {{1, keeping(1, "request=C3 occurrence=3 drop count=all") +
                                   "\nfault adapter=VA000001 request=C0 drop count=all run=2"}}));
    const std::string report = pathOf("report.jsonl");
    const Finished run = batch({"-w", image(), "--retries", "2", "--report", report});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const nlohmann::json attempts = records(report).at("VA000001").at("attempts");
    ASSERT_EQ(attempts.size(), 3u) << attempts.dump();
    EXPECT_EQ(attempts[1].at("address"), "65534");
    EXPECT_NE(attempts[1].at("reason").get<std::string>().find("the version request"), std::string::npos);
    EXPECT_EQ(attempts[2].at("address"), "65534");
    EXPECT_EQ(attempts[2].at("status"), 0);
}

TEST_F(RetriesTest, NoRetriesMeansOneAttempt) {
    setScenario(boards(1, {{1, keeping(1, "request=C1 status=0xFB")}}));
    const std::string report = pathOf("report.jsonl");
    const Finished run = batch({"-w", image(), "--retries", "0", "--report", report});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_FALSE(flashed(1));
    EXPECT_EQ(records(report).at("VA000001").at("attempts").size(), 1u);
    EXPECT_EQ(attemptLogs().size(), 1u);
}

TEST_F(RetriesTest, ABoardThatWentAwayIsNotTriedAgain) {
    struct Case {
        const char* what;
        const char* port;
        std::string more;
        const char* reason;  // in the record's reason or result
    };
    const Case cases[] = {
        {"a write that the library refuses as gone", "VA000001", "fail FT_Write status=2 occurrence=3",
         "the adapter went away"},
        {"a port that does not open", "VA000009", "adapter serial=VA000009 open=2", "Port Open Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setScenario(boards(1) + c.more + "\n");
        const std::string port = c.port;
        const std::string report = pathOf("report-" + port + ".jsonl");
        const Finished run = batch({"-w", image(), "-p", port, "--retries", "3", "--report", report});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        const nlohmann::json record = records(report).at(port);
        EXPECT_EQ(record.at("attempts").size(), 1u) << record.dump();
        EXPECT_NE((record.at("reason").dump() + record.at("result").dump()).find(c.reason), std::string::npos)
            << record.dump();
        EXPECT_EQ(run.output.find("trying again"), std::string::npos) << run.output;
    }
}

TEST_F(RetriesTest, RetryFailedWritesOnlyWhatFailed) {
    const std::string report = pathOf("report.jsonl");
    setScenario(boards(3, {{2, "fault adapter=VA000002 request=C4 status=0xF6"}}));
    const Finished first = batch({"-w", image(), "--report", report});
    ASSERT_EQ(first.exitCode, 1) << first.output;
    ASSERT_TRUE(flashed(1) && flashed(3) && !flashed(2));
    for (int board : {1, 3}) fs::remove(fs::u8path(flashOf(board)));

    setScenario(boards(3));
    const std::string again = pathOf("again.jsonl");
    const Finished run = batch({"-w", image(), "--retry-failed", report, "--report", again});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(flashed(2));
    EXPECT_FALSE(flashed(1) || flashed(3));
    EXPECT_NE(run.output.find("1 of 1 boards written"), std::string::npos) << run.output;

    // The failed board is not on the bench: said so, nothing written.
    setScenario("adapter serial=VA000001\nadapter serial=VA000003\nnode chip=0x07030008 loader=0x01\n");
    const Finished absent = batch({"-w", image(), "--retry-failed", report});
    EXPECT_EQ(absent.exitCode, 1) << absent.output;
    EXPECT_NE(absent.output.find("tolvane-batch: none of the boards the bench sees is one that failed in " + report),
              std::string::npos)
        << absent.output;
    setScenario(boards(3));

    // Every board of that run was written now: nothing to do.
    const Finished none = batch({"-w", image(), "--retry-failed", again});
    EXPECT_EQ(none.exitCode, 0) << none.output;
    EXPECT_NE(none.errors.find("tolvane-batch: every board in " + again + " was written; nothing to retry"),
              std::string::npos)
        << none.errors;
    EXPECT_EQ(writerLogs().size(), 4u) << "only the three first and the one retry wrote";
}

TEST_F(RetriesTest, RetryFailedRefusesAReportThatIsNotJsonLines) {
    setScenario(boards(1));
    const std::string bad = pathOf("bad.jsonl");
    { std::ofstream(fs::u8path(bad), std::ios::binary) << "{\"serial\":\"VA000001\",\"written\":false}\n\nnot json\n"; }
    const Finished run = batch({"-w", image(), "--retry-failed", bad});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.errors.find("line 3 is not a JSON object"), std::string::npos) << run.errors;
    const Finished missing = batch({"-w", image(), "--retry-failed", pathOf("missing.jsonl")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.errors.find("cannot be read"), std::string::npos) << missing.errors;
    EXPECT_TRUE(writerLogs().empty());
}

/// A board's check variables as its check wrote them: NAME=VALUE lines.
std::map<std::string, std::string> variablesIn(const std::string& text) {
    std::map<std::string, std::string> variables;
    for (std::string line : linesOf(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
        else if (!line.empty()) variables["(folder)"] = line;
    }
    return variables;
}

TEST_F(RetriesTest, TheCheckSeesItsBoardInItsEnvironment) {
    setScenario(boards(2));
    const std::string path = image();
#ifdef _WIN32
    // No space before a redirection: cmd would take it as part of the name.
    const std::string check = "set TOLVANE_> \"%CHECK_FOLDER%env-%TOLVANE_SERIAL%.txt\"& cd>> \"%CHECK_FOLDER%env-%TOLVANE_SERIAL%.txt\"";
#else
    const std::string check = "env | grep ^TOLVANE_ > \"$CHECK_FOLDER/env-$TOLVANE_SERIAL.txt\"; pwd >> \"$CHECK_FOLDER/env-$TOLVANE_SERIAL.txt\"";
#endif
    const Finished run = batchWith({"-w", path, "--then", check});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    std::string sums;
    for (int board = 1; board <= 2; ++board) {
        SCOPED_TRACE(board);
        const std::string serial = serialOf(board);
        std::map<std::string, std::string> seen = variablesIn(readText(pathOf("env-" + serial + ".txt")));
        EXPECT_EQ(seen["TOLVANE_SERIAL"], serial);
        EXPECT_EQ(seen["TOLVANE_PORT"], serial);
        EXPECT_EQ(seen["TOLVANE_CHIP"], "JN5168");
        EXPECT_EQ(seen["TOLVANE_IMAGE"], path);  // the user's, not the snapshot
        EXPECT_TRUE(std::regex_match(seen["TOLVANE_SHA256"], std::regex("[0-9a-f]{64}"))) << seen["TOLVANE_SHA256"];
        EXPECT_EQ(seen["TOLVANE_SLOT"], "");
        EXPECT_EQ(seen["TOLVANE_USB_PORT"], "");
        EXPECT_EQ(fs::path(seen["(folder)"]), fs::current_path());
        sums += seen["TOLVANE_SHA256"] + " ";
    }
    // The sum is the image's, the one a report keeps.
    const std::string report = pathOf("report.jsonl");
    ASSERT_EQ(batch({"-w", path, "-p", "VA000001", "--report", report}).exitCode, 0);
    const std::string sum = records(report).at("VA000001").at("sha256").get<std::string>();
    EXPECT_EQ(sums, sum + " " + sum + " ");
}

TEST_F(RetriesTest, AFailedCheckFailsTheBoardAndIsNotRetried) {
    setScenario(boards(1));
    const std::string report = pathOf("report.jsonl");
#ifdef _WIN32
    const std::string check = "echo first& echo it broke 1>&2& exit 3";  // the space after "broke" is cmd's
#else
    const std::string check = "echo first; echo it broke >&2; exit 3";
#endif
    const Finished run = batch({"-w", image(), "--retries", "2", "--then", check, "--report", report});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const nlohmann::json record = records(report).at("VA000001");
    EXPECT_FALSE(record.at("written").get<bool>());
    EXPECT_EQ(record.at("reason"), "check failed: exit status 3: it broke");
    EXPECT_EQ(record.at("status"), 0);
    EXPECT_EQ(record.at("attempts").size(), 1u);
    const nlohmann::json& then = record.at("then");
    EXPECT_EQ(then.at("exit"), 3);
    EXPECT_EQ(then.at("last_line"), "it broke");
    EXPECT_FALSE(then.at("timed_out").get<bool>());
    EXPECT_EQ(writerLogs().size(), 1u);
    EXPECT_NE(run.output.find("failed: VA000001: check failed: exit status 3: it broke"), std::string::npos)
        << run.output;
}

TEST_F(RetriesTest, ACheckPastItsTimeOutIsKilledWithWhatItStarted) {
    setScenario(boards(1));
    const std::string report = pathOf("report.jsonl");
    // A child of the shell holds the output too: the batch can end only
    // once that child is gone as well.
#ifdef _WIN32
    const std::string check = "ping -n 100 127.0.0.1 >nul";
#else
    const std::string check = "sleep 100 & echo $! > \"$CHECK_FOLDER/sleeper\"; wait";
#endif
    const Finished run = batchWith({"-w", image(), "--then", check, "--then-timeout", "1", "--report", report});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const nlohmann::json record = records(report).at("VA000001");
    EXPECT_EQ(record.at("reason"), "check failed: timed out after 1 s");
    EXPECT_FALSE(record.at("written").get<bool>());
    EXPECT_TRUE(record.at("then").at("exit").is_null());
    EXPECT_TRUE(record.at("then").at("timed_out").get<bool>());
#ifdef __linux__
    const std::string pid = readText(pathOf("sleeper"));
    ASSERT_FALSE(pid.empty());
    // Gone, or a zombie that no one has reaped yet.
    const std::string stat = readText("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
#endif
}

#ifndef _WIN32
// (On Windows the console's own Ctrl-C reaches the check, as it reaches
// every process on the console.)
TEST_F(RetriesTest, ARunningCheckGetsTheInterruptAndIsWaitedFor) {
    setScenario(boards(1));
    const std::string report = pathOf("report.jsonl");
    const std::string started = pathOf("started");
    // Its sleep dies of the interrupt; the shell then says so and ends as it chooses.
    const std::string check =
        "trap 'echo interrupted; exit 5' INT; : > \"$CHECK_FOLDER/started\"; sleep 100; echo not interrupted";
    std::vector<std::pair<std::string, std::string>> variables = environment();
    variables.emplace_back("CHECK_FOLDER", pathOf(""));
    Session session(TOLVANE_BATCH_FILE, {"-w", image(), "--then", check, "--report", report}, variables,
                    pathOf("out.txt"), pathOf("err.txt"));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.waitFor([&](const std::string&) { return fs::exists(fs::u8path(started)); }));
    ASSERT_TRUE(session.interrupt());
    const Ended ended = session.wait();
    EXPECT_TRUE(ended.signalled && ended.signal == SIGINT) << session.output();
    const nlohmann::json record = records(report).at("VA000001");
    EXPECT_EQ(record.at("then").at("exit"), 5) << record.dump();
    EXPECT_EQ(record.at("then").at("last_line"), "interrupted");
    EXPECT_FALSE(record.at("written").get<bool>());
}
#endif

}  // namespace
