// What a factory keeps of a run: the records' run, host, versions and meta,
// the summary at the end (its every number computed again from the report
// alone), and the bell.
#include "tests/batch/fixture.h"

#include <cstdint>
#include <map>
#include <set>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <pty.h>
#endif

namespace {

/// The records of one run, in the order they were written.
std::vector<nlohmann::json> recordsOfRun(const std::string& report, const std::string& run) {
    std::vector<nlohmann::json> kept;
    // A line that is not whole JSON, or a record without "run", throws here and so fails the
    // calling test instead of being passed over.
    for (const std::string& line : linesOf(readText(report))) {
        const nlohmann::json record = nlohmann::json::parse(line);
        if (record.at("run") == run) kept.push_back(record);
    }
    return kept;
}

std::string textOr(const nlohmann::json& value, const std::string& otherwise) {
    return value.is_null() ? otherwise : value.get<std::string>();
}

/// A board as the summary names it: its slot, else its port with the
/// serial number when that differs.
std::string nameOf(const nlohmann::json& record) {
    if (!record.at("slot").is_null()) return record.at("slot").get<std::string>();
    const std::string port = record.at("port").get<std::string>();
    const std::string serial = textOr(record.at("serial"), "");
    // With port "2" and serial "X9" this gives "2 (X9)"; with no serial, or one equal to the port,
    // the port alone.
    return serial.empty() || serial == port ? port : port + " (" + serial + ")";
}

// Computes the text the summary should show, so its format must match the program's to the
// character: share(3, 7) is "3 of 7 (42.9 %)". `whole` must not be zero, as it divides.
std::string share(std::size_t part, std::size_t whole) {
    char text[64];
    std::snprintf(text, sizeof text, "%zu of %zu (%.1f %%)", part, whole, 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

/// The summary's lines: from "N of M boards written" to the end.
std::vector<std::string> summaryOf(const std::string& output) {
    // The pattern has to match a whole line, and the first such line starts the summary. Without
    // one the result is empty, so callers check the size before they index into it.
    const std::vector<std::string> lines = linesOf(output);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (std::regex_match(lines[i], std::regex("[0-9]+ of [0-9]+ boards written")))
            return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    return {};
}

class SummaryTest : public BatchTest {
protected:
    /// Seven boards: two whose node refuses the finish, one whose node
    /// never answers, an adapter that does not open, three good ones.
    void failingBench() const {
        // Each fault names its adapter, so boards 1 to 3 stay good. Boards 4 and 5 get the same
        // fault, which gives the test one failure reason shared by two boards.
        setScenario(boards(5, {{4, "fault adapter=VA000004 request=C4 status=0xF6"},
                               {5, "fault adapter=VA000005 request=C4 status=0xF6"}}) +
                    "adapter serial=VA000006 com=6\n"
                    "node adapter=VA000006 chip=0x07030008 loader=0x01 address=5\n"
                    "adapter serial=VA000007 open=3\n");
    }
};

// The expected numbers are worked out from the report's records first; the printed summary is then
// taken apart and compared with them, so an error in either the records or the summary shows up as
// a difference.
TEST_F(SummaryTest, EverySummaryNumberFollowsFromTheReportAlone) {
    failingBench();
    const std::string report = pathOf("report.jsonl");
    // An earlier run in the same report: its records are told apart by "run".
    const Finished earlier = batch({"-p", "VA000001", "-w", image(), "--report", report});
    ASSERT_EQ(earlier.exitCode, 0) << earlier.output;
    const Finished run = batch({"-w", image(), "--retries", "1", "--report", report});
    EXPECT_EQ(run.exitCode, 1) << run.output;

    const std::vector<std::string> lines = linesOf(readText(report));
    // The first line must be the earlier run's and the last line this run's, which holds as long
    // as the second run appends to the report. Two lines at least are needed for front() and
    // back() to differ.
    ASSERT_GE(lines.size(), 2u);
    const std::string firstRun = nlohmann::json::parse(lines.front()).at("run").get<std::string>();
    const std::string thisRun = nlohmann::json::parse(lines.back()).at("run").get<std::string>();
    EXPECT_NE(firstRun, thisRun);
    EXPECT_TRUE(std::regex_match(thisRun, std::regex("[0-9a-f]{32}"))) << thisRun;
    const std::vector<nlohmann::json> records = recordsOfRun(report, thisRun);
    // One record per board, even with --retries: further tries are listed in the record's
    // "attempts" and add no records.
    ASSERT_EQ(records.size(), 7u) << readText(report);
    EXPECT_EQ(recordsOfRun(report, firstRun).size(), 1u);

    std::size_t written = 0, firstPass = 0;
    std::vector<double> times;
    // Below any real time, so the first timed record replaces it even if it took 0 seconds.
    double slowest = -1;
    // A set, because boards can tie for the slowest time and the summary may name any one of them.
    std::set<std::string> slowestNames;
    // Board names by reason. The multiset keeps equal names apart, so the number of boards stays
    // right.
    std::map<std::string, std::multiset<std::string>> failures;
    for (const nlohmann::json& record : records) {
        if (record.at("written").get<bool>()) {
            ++written;
            // A board written on its second try has two attempts: it counts as written but not as
            // a first pass.
            if (record.at("attempts").size() <= 1) ++firstPass;
        } else {
            failures[textOr(record.at("reason"), record.at("result").get<std::string>())].insert(nameOf(record));
        }
        // A null exit status means there is no run to time. The skip comes after the failure is
        // noted, so such a board still counts among the failures.
        if (record.at("exit_status").is_null()) continue;
        const double seconds = record.at("seconds").get<double>();
        times.push_back(seconds);
        // Only a strictly longer time empties the set, while an equal one is added to it: after
        // 2.0, 3.5 and 3.5 it holds the names of the last two.
        if (seconds > slowest) slowestNames.clear();
        if (seconds >= slowest) {
            slowest = seconds;
            slowestNames.insert(nameOf(record));
        }
    }
    std::sort(times.begin(), times.end());
    ASSERT_EQ(times.size(), 6u);  // every board but the adapter that did not open
    // With six sorted times the median is the mean of the two in the middle: for 1, 2, 3, 5, 8 and
    // 9 it is (3 + 5) / 2 = 4. The size check above keeps the two indices valid.
    const double median = (times[2] + times[3]) / 2;
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(failures.size(), 3u);  // the refused finish twice, the silent node, the adapter

    const std::vector<std::string> summary = summaryOf(run.output);
    ASSERT_GE(summary.size(), 4u) << run.output;
    EXPECT_EQ(summary[0], std::to_string(written) + " of 7 boards written");
    // "After retries" covers every board written, first passes included, so it takes `written` and
    // not the difference of the two.
    EXPECT_EQ(summary[1], "  first pass " + share(firstPass, 7) + ", after retries " + share(written, 7));
    std::smatch time;
    // The last group runs up to the line's closing bracket, so a name with brackets of its own,
    // such as "6 (VA000006)", is caught whole.
    ASSERT_TRUE(std::regex_match(summary[2], time, std::regex("  time: median (.*) s, slowest (.*) s \\((.*)\\)")))
        << summary[2];
    char expected[32];
    // Rounded to one decimal as the summary prints it, then compared as text; comparing the
    // numbers themselves would fail on the digits lost.
    std::snprintf(expected, sizeof expected, "%.1f", median);
    EXPECT_EQ(time[1].str(), expected);
    std::snprintf(expected, sizeof expected, "%.1f", slowest);
    EXPECT_EQ(time[2].str(), expected);
    EXPECT_EQ(slowestNames.count(time[3].str()), 1u) << time[3].str();

    ASSERT_EQ(summary[3], "  failures by reason:");
    std::map<std::string, std::multiset<std::string>> printed;
    // The largest value there is, so the first group passes the falling-order check whatever its
    // count.
    std::size_t previous = SIZE_MAX;
    std::size_t at = 4;
    // Starts after the heading and stops at the first line that is not a group of the form "count:
    // reason [names]".
    for (std::smatch group; at < summary.size() && std::regex_match(summary[at], group, std::regex("    ([0-9]+): (.*) \\[(.*)\\]"));
         ++at) {
        const std::size_t count = std::stoul(group[1].str());
        EXPECT_LE(count, previous) << "most frequent first";
        previous = count;
        std::multiset<std::string> names;
        const std::string list = group[3].str();
        // Splits the names at ", ". For the last name find() gives npos, which min() cuts to the
        // list's end; `from` then lies past the end and the loop stops. "A, BC" gives "A" from 0,
        // "BC" from 3, then 7 > 5 ends it.
        for (std::size_t from = 0; from <= list.size();) {
            const std::size_t comma = std::min(list.find(", ", from), list.size());
            names.insert(list.substr(from, comma - from));
            from = comma + 2;
        }
        EXPECT_EQ(names.size(), count) << summary[at];
        printed[group[2].str()] = names;
    }
    // Comparing the whole maps catches a reason or board missing from the summary as well as one
    // too many.
    EXPECT_EQ(printed, failures) << run.output;
    // Each failed board follows on its own.
    EXPECT_EQ(countOf(run.output, "\n  failed: "), 7 - written)
        << run.output;
}

TEST_F(SummaryTest, RecordsKeepTheRunTheHostTheVersionsAndTheMeta) {
    setScenario(boards(2) + "adapter serial=VA000003 open=3\n");
    const std::string report = pathOf("report.jsonl");
    // Quotes, a backslash, a control character and letters beyond ASCII.
    const std::string operatorName = "Zo\xc3\xab \"Q\" \\ \t \xe6\x97\xa5";
    const Finished run =
        batch({"-w", image(), "--report", report, "--meta", "lot=L-7", "--meta", "operator=" + operatorName,
               "--meta", "station.id=3", "--meta", "empty="});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::vector<std::string> lines = linesOf(readText(report));
    ASSERT_EQ(lines.size(), 3u) << readText(report);
    std::set<std::string> runs;
    for (const std::string& line : lines) {
        // In the order given, after every other field.
        EXPECT_NE(line.find(",\"meta\":{\"lot\":\"L-7\",\"operator\":"), std::string::npos) << line;
        // Checked on the raw line, because nlohmann::json sorts an object's keys when it parses
        // and would lose the order given. The two braces close "meta" and the record, so nothing
        // can follow.
        const std::string end = "\"station.id\":\"3\",\"empty\":\"\"}}";
        // The min() keeps a line shorter than `end` from wrapping the unsigned subtraction around;
        // such a line is compared whole and fails with its text shown.
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end) << line;
        const nlohmann::json record = nlohmann::json::parse(line);
        runs.insert(record.at("run").get<std::string>());
        EXPECT_EQ(record.at("meta").at("operator"), operatorName);
        const std::string host = record.at("host").get<std::string>();
        EXPECT_FALSE(host.empty());
#ifndef _WIN32
        // Zeroed and passed one byte short, so the name ends in a null even if gethostname() has
        // to cut it.
        char name[256] = {};
        ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
        EXPECT_EQ(host, name);
#endif
        const nlohmann::json& versions = record.at("versions");
        // Both keys must be present even when no tolvane ran: its version is then null, not left
        // out.
        EXPECT_EQ(versions.size(), 2u);
        const std::string own = versions.at("tolvane_batch").get<std::string>();
        EXPECT_TRUE(std::regex_match(own, std::regex("[0-9]+\\.[0-9]+(\\.[0-9]+)?"))) << own;
        if (record.at("port") == "2") {
            // The adapter that did not open: no tolvane ran for it.
            EXPECT_TRUE(versions.at("tolvane").is_null()) << record;
            EXPECT_EQ(record.at("attempts"), nlohmann::json::array());
        } else {
            // The tolvane that wrote it is of the same build.
            EXPECT_EQ(versions.at("tolvane"), own) << record;
            const nlohmann::json& attempts = record.at("attempts");
            // Must stop the test when it fails, since indexing an empty const array below would be
            // undefined.
            ASSERT_EQ(attempts.size(), 1u) << record;
            EXPECT_EQ(attempts[0].at("status"), 0);
            EXPECT_EQ(attempts[0].at("status_text"), "success");
            EXPECT_TRUE(attempts[0].at("reason").is_null());
            EXPECT_TRUE(attempts[0].at("address").is_null());
        }
        // at() throws on a missing key, so the field has to be written out as null and not
        // dropped.
        EXPECT_TRUE(record.at("then").is_null());
        EXPECT_TRUE(record.at("slot").is_null() || record.at("slot").is_string());
    }
    // One entry in the set means that the three records carry the same run.
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(SummaryTest, MetaValuesThatAreNotUtf8AreRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows' command line is wide text: every value arrives as UTF-8";
#else
    setScenario(boards(1));
    const std::string path = image();
    // A stray continuation byte, a lead byte cut short, an overlong '/', a
    // surrogate, a code point above U+10FFFF.
    for (const std::string value : {"\x80", "ab\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        const Finished run = batch({"-w", path, "--meta", "lot=" + value});
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(value);
        // rfind() from position 0 asks whether the text begins with this message; more may follow
        // it.
        EXPECT_EQ(run.errors.rfind("tolvane-batch: --meta: the value of lot is not valid UTF-8\n", 0), 0u) << run.errors;
    }
    // Looked at after the loop, so it covers all five values: each was refused before a tolvane
    // was started.
    EXPECT_TRUE(logs().empty()) << "a tolvane ran";
#endif
}

#ifndef _WIN32
TEST_F(SummaryTest, TheBellRingsOnTheTerminalOncePerPassThreeTimesPerFailure) {
    if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
    // Two pass, one fails its write, one adapter does not open.
    setScenario(boards(3, {{2, "fault adapter=VA000002 request=C4 status=0xF6"}}) + "adapter serial=VA000004 open=3\n");
    // The second argument asks for a pseudo-terminal as standard output, which the bell needs in
    // order to be heard there.
    std::unique_ptr<Session> session = startBatch({"-w", image(), "--bell"}, true);
    ASSERT_TRUE(session->started());
    const Ended ended = session->wait();
    EXPECT_EQ(ended.status, 1);
    const std::string output = session->output();
    EXPECT_NE(output.find("2 of 4 boards written"), std::string::npos) << output;
    // Two boards pass with one bell each and two fail with three each, 8 in all; the adapter that
    // does not open rings as a failure.
    EXPECT_EQ(countOf(output, "\a"), 2u * 1 + 2u * 3) << output;
    EXPECT_NE(output.find("\a\a\a"), std::string::npos) << output;

    // Without --bell, none.
    std::unique_ptr<Session> quiet = startBatch({"-w", image()}, true);
    ASSERT_TRUE(quiet->started());
    quiet->wait();
    EXPECT_EQ(countOf(quiet->output(), "\a"), 0u);
}

TEST_F(SummaryTest, TheBellNeverGoesIntoAFile) {
    if (!launcher.empty()) GTEST_SKIP() << "setsid would run under the emulator";
    if (!fs::exists("/usr/bin/setsid")) GTEST_SKIP() << "no setsid here";
    setScenario(boards(2, {{2, "fault adapter=VA000002 request=C4 status=0xF6"}}));
    // Standard output a file, and a session of its own: no controlling terminal.
    const std::string out = pathOf("out.txt");
    { std::ofstream(fs::u8path(out)); }
    Streams streams;
    streams.outputTo = out;
    streams.errorsKept = true;
    // The first -w is setsid's own: it waits for the program and hands on its exit status, so
    // exitCode below is the batch's. The second -w is the batch's.
    const Finished run = runProgram("/usr/bin/setsid", {"-w", TOLVANE_BATCH_FILE, "-w", image(), "--bell"}, environment(), streams);
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    const std::string text = readText(out);
    EXPECT_NE(text.find("1 of 2 boards written\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\a'), std::string::npos) << text;
}
#endif

#ifdef __linux__
TEST_F(SummaryTest, TheBellGoesToTheControllingTerminalWhenOutputIsAFile) {
    if (!launcher.empty()) GTEST_SKIP() << "setsid would run under the emulator";
    if (!fs::exists("/usr/bin/setsid") || !terminalsAvailable()) GTEST_SKIP() << "no setsid or pseudo-terminals here";
    // The test keeps its own slave descriptor open until it has read the master, so the end of the
    // program does not hang up the terminal first.
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    setScenario(boards(2, {{2, "fault adapter=VA000002 request=C4 status=0xF6"}}));
    const std::string out = pathOf("out.txt");
    { std::ofstream(fs::u8path(out)); }
    // In the command below, $1 is the terminal's name, which shift drops so that "$@" is the batch
    // and its arguments. The batch starts with descriptor 3 closed, so it can reach the terminal
    // only by opening it itself.
    Streams streams;
    streams.outputTo = out;
    streams.errorsKept = true;
    // A session of its own whose first terminal opened, the pseudo-terminal,
    // becomes its controlling terminal; the batch's output goes to a file.
    const Finished run = runProgram(
        "/usr/bin/setsid",
        {"-w", "/bin/sh", "-c", "exec 3<>\"$1\"; shift; exec \"$@\" 3>&-", "sh", name, TOLVANE_BATCH_FILE, "-w", image(), "--bell"},
        environment(), streams);
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    std::string terminal;
    char buffer[256];
    pollfd waiting{master, POLLIN, 0};
    // The program has ended by now, so what it rang is already waiting. A timeout of 0 ends the
    // loop once nothing is left, where a plain read() would block.
    while (poll(&waiting, 1, 0) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        terminal.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    close(slave);
    // An exact comparison: one bell for the pass, three for the failure, and no other text on the
    // terminal.
    EXPECT_EQ(terminal, std::string(1 + 3, '\a'));
    const std::string text = readText(out);
    EXPECT_NE(text.find("1 of 2 boards written\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\a'), std::string::npos) << text;
}
#endif

}  // namespace
