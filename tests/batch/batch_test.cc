// tolvane-batch through the built programs and the virtual adapter: each
// board's tolvane sees its own adapter and node, with a flash file and a
// log of its own.
#include "tests/batch/fixture.h"

namespace {

// The plain success path: what each board's flash holds is compared byte for byte with the image,
// so a wrong offset, a lost block or wrong padding shows up here and not merely as an exit code.
TEST_F(BatchTest, FourBoardsAreAllWritten) {
    setScenario(boards(4));
    const Finished run = batch({"-w", image()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const Bytes file = testImage();
    // The first four bytes of the file are not expected in flash. `padded` then accounts for the
    // transfer's tail: `sendBlocks` fills its last block with 0xFF up to a multiple of 16, so a
    // body of 3000 bytes would occupy 3008.
    const Bytes body(file.begin() + 4, file.end());
    for (int board = 1; board <= 4; ++board) EXPECT_EQ(flashBytes(board), padded(body)) << "board " << board;
    EXPECT_NE(run.output.find("4 of 4 boards written\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("failed"), std::string::npos) << run.output;
}

TEST_F(BatchTest, FailedBoardsAreNamedAndTheGoodOnesWritten) {
    // Board 2's node refuses the finish; adapter 3 does not open.
    setScenario(boards(4, {{2, "fault adapter=VA000002 request=C4 status=0xF6"}}) +
                "adapter serial=VA000005 open=3\n");
    // The scenario holds five adapters, four from `boards(4)` and VA000005 after them. Two of them
    // fail in different places, one at the finish and one at the scan, which leaves boards 1, 3
    // and 4: three of five, and exit status 1.
    const Finished run = batch({"-w", image()});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(flashed(1) && flashed(3) && flashed(4)) << run.output;
    // Board 2 took every block before its finish was refused. Its flash must still count as
    // unwritten, because an image takes effect with an accepted finish and not with the data
    // blocks.
    EXPECT_FALSE(flashed(2));
    EXPECT_NE(run.output.find("3 of 5 boards written\n"), std::string::npos) << run.output;
    // 0xF6 is the node's own status byte here. `exchange` hands a non-zero status on unchanged, so
    // the batch must show that very number; the words after it are left open.
    EXPECT_NE(run.output.find("  failed: VA000002: Error: [0xF6] "), std::string::npos) << run.output;
    // A device that does not open yields a scan line with its index and no serial number, so the
    // summary can name this board by index alone: VA000005 is the fifth device, hence 4.
    EXPECT_NE(run.output.find("  failed: 4: Device-4: -- Open failure --\n"), std::string::npos) << run.output;
    // One failed line per failed board. A count of three or more would mean that a board is listed
    // twice or that a good one is listed as failed.
    EXPECT_EQ(countOf(run.output, "  failed: "), 2u) << run.output;
}

TEST_F(BatchTest, PortsChooseTheBoards) {
    setScenario(boards(4));
    // A serial number and an index (3: the fourth adapter).
    const Finished run = batch({"-p", "VA000002", "-p", "3", "-w", image()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(flashed(2) && flashed(4));
    // Boards 1 and 3 are attached and would accept a write. That they stay blank shows that naming
    // ports replaces the scan's full list and does not add to it.
    EXPECT_FALSE(flashed(1) || flashed(3));
    // The total counts the boards chosen, not the four attached.
    EXPECT_NE(run.output.find("2 of 2 boards written\n"), std::string::npos) << run.output;
    // A board named by index keeps that index as its label, with the serial number in brackets, so
    // the user can match the line both to the command and to the adapter.
    EXPECT_NE(run.output.find("3 (VA000004): Success"), std::string::npos) << run.output;
}

TEST_F(BatchTest, OneAtATimeWithPlainLines) {
    setScenario(boards(3));
    const Finished run = batch({"-j", "1", "-w", image()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Not a terminal: one plain line per event, and each board ends before the next starts.
    EXPECT_EQ(run.output.find_first_of("\r\x1b"), std::string::npos) << run.output;
    std::vector<std::string> events;
    for (const std::string& line : linesOf(run.output))
        if (line.rfind("VA0", 0) == 0) events.push_back(line);
    // Three boards with two events each, a start and a result, make six lines. This has to be an
    // ASSERT: the loop below reads `events[i + 1]` and would run past the end on an odd count.
    ASSERT_EQ(events.size(), 6u) << run.output;
    // The lines are taken in pairs, and both must carry the same serial number, whose eight
    // characters are `substr(0, 8)`. If a second board started before the first had ended, its
    // "started" line would land in the place of a result and break the pair.
    for (std::size_t i = 0; i < events.size(); i += 2) {
        EXPECT_EQ(events[i], events[i].substr(0, 8) + ": started");
        // `rfind` with position 0 can match at the very start alone, so comparing with 0 is a test
        // for a prefix. The same form is used throughout these tests.
        EXPECT_EQ(events[i + 1].rfind(events[i].substr(0, 8) + ": Success (", 0), 0u) << events[i + 1];
    }
}

TEST_F(BatchTest, ReportHasARecordPerBoard) {
    setScenario(boards(2, {{2, "fault adapter=VA000002 request=C4 status=0xF6"}}));
    // A name with quotes, a backslash and (outside Windows) a byte that is not UTF-8.
#ifdef _WIN32
    const std::string name = "it's {\xc3\xa9} & \xc3\xbc.bin";  // no quotes or backslashes in Windows names
#else
    const std::string name = "it's \"q\" \\ \xff.bin";
#endif
    const std::string path = writeFile(name, testImage());
    const std::string report = pathOf("report.jsonl");
    { std::ofstream(fs::u8path(report), std::ios::binary) << "{\"earlier\":1}\n"; }  // appended to, not replaced
    const Finished run = batch({"-w", path, "--report", report});
    EXPECT_EQ(run.exitCode, 1) << run.output;

    const std::vector<std::string> lines = linesOf(readText(report));
    // One line was there before the run and each of the two boards adds one. A report that was
    // truncated on opening would give two lines.
    ASSERT_EQ(lines.size(), 3u) << readText(report);
    EXPECT_EQ(lines[0], "{\"earlier\":1}");
    // The CRC that the node computed over what it staged.
    std::string nodeCrc;
    for (const std::string& log : writerLogs()) {
        const std::size_t at = log.find("node commit ");
        // The ten characters after "crc=" are the sum as text, the width of 0x and eight hex
        // digits. The search starts at the commit entry, so a "crc=" logged earlier, for instance
        // with the finish, is not picked up.
        if (at != std::string::npos) nodeCrc = log.substr(log.find("crc=", at) + 4, 10);
    }
    ASSERT_FALSE(nodeCrc.empty());
    std::map<std::string, nlohmann::json> records;
    // Counting from 1 skips the line written before the run. The records are then keyed by serial
    // number because the two boards run side by side and may finish in either order.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const nlohmann::json record = nlohmann::json::parse(lines[i]);
        records[record.at("serial").get<std::string>()] = record;
    }
    // Both records must have come under different serial numbers; a board recorded twice would
    // leave one key and fail here, though the line count above was right.
    ASSERT_EQ(records.size(), 2u);
    for (const auto& entry : records) {
        const nlohmann::json& record = entry.second;
        EXPECT_TRUE(std::regex_match(record.at("ended").get<std::string>(),
                                     std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z")));
        // With no `-p` given, the batch addresses each board by its serial number, so the port and
        // the serial number are the same text.
        EXPECT_EQ(record.at("port"), entry.first);
        EXPECT_EQ(record.at("chip"), "JN5168");
#ifdef _WIN32
        EXPECT_EQ(record.at("image"), path);
#else
        EXPECT_EQ(record.at("image"), pathOf("it's \"q\" \\ \xef\xbf\xbd.bin"));  // the bad byte as U+FFFD
#endif
        EXPECT_EQ(record.at("size"), 3004);
        // This is checked for both boards, although board 2 refused its finish: both were sent the
        // same image, so the sum that one node computed holds for the other record too.
        EXPECT_EQ(record.at("crc32"), nodeCrc);
        EXPECT_EQ(record.at("sha256"), "507119546ad35af29a60ff278fd099cc00e0a32da1af9f9bad8be5292997ebf3");
        // The duration is real time and differs from run to run. The bounds merely catch a clock
        // that was not read or a value in the wrong unit, such as milliseconds.
        EXPECT_GT(record.at("seconds").get<double>(), 0.0);
        EXPECT_LT(record.at("seconds").get<double>(), 60.0);
    }
    const nlohmann::json& good = records["VA000001"];
    EXPECT_EQ(good.at("status"), 0);
    EXPECT_EQ(good.at("status_text"), "success");
    EXPECT_EQ(good.at("result"), "Success");
    EXPECT_EQ(good.at("written"), true);
    EXPECT_EQ(good.at("exit_status"), 0);
    const nlohmann::json& bad = records["VA000002"];
    EXPECT_EQ(bad.at("status"), 0xF6);
    // The result line is built from the record's own `status_text`, so the two fields cannot drift
    // apart, whatever the wording for 0xF6 is.
    EXPECT_EQ(bad.at("result"), "Error: [0xF6] " + bad.at("status_text").get<std::string>());
    EXPECT_EQ(bad.at("written"), false);
    // Just the type is held here: a failed board must have a number, since its tolvane ran to an
    // end of its own, but which number is left open.
    EXPECT_TRUE(bad.at("exit_status").is_number());
}

TEST_F(BatchTest, BadImageIsRefusedBeforeAnyBoardIsTouched) {
    setScenario(boards(2));
    // Three ways for an image to be unusable: a file that does not exist, one with no bytes, and a
    // folder whose name ends in .bin. The last can pass a check that merely asks whether the path
    // exists.
    writeFile("empty.bin", {});
    fs::create_directory(fs::u8path(pathOf("folder.bin")));
    for (const char* name : {"missing.bin", "empty.bin", "folder.bin"}) {
        const Finished run = batch({"-w", pathOf(name)});
        // Status 2 means that the batch refused to start; 1 is kept for a run in which boards were
        // not all written. Scripts can tell the two apart.
        EXPECT_EQ(run.exitCode, 2) << name;
        EXPECT_EQ(run.output, "") << name;
    }
    // A run of tolvane leaves a log, a scan included, so an empty list shows that the image was
    // judged before any adapter was looked for.
    EXPECT_TRUE(logs().empty()) << "a tolvane ran";
}

TEST_F(BatchTest, RejectedCommandLines) {
    setScenario(boards(1));
    const std::string path = image();
    // In order: nothing at all, an option without its value, an unknown option, a stray argument,
    // zero boards at a time, and an address beyond 65535, the largest that fits the 16-bit address
    // field of a frame.
    const std::vector<std::vector<std::string>> lines = {
        {}, {"-w"}, {"-x", "-w", path}, {"-w", path, "extra"}, {"-w", path, "-j", "0"}, {"-w", path, "-a", "70000"}};
    for (const auto& line : lines) {
        const Finished run = batch(line);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(line);
    }
    EXPECT_TRUE(logs().empty()) << "a tolvane ran";
    const Finished help = batch({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("Usage: tolvane-batch -w IMAGE", 0), 0u) << help.output;
}

TEST_F(BatchTest, NoBoardsFound) {
    setScenario("");
    const Finished run = batch({"-w", image()});
    // Nothing failed, yet the status is 1: a run that wrote no board must not look like success to
    // a script that forgot to attach one.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("0 of 0 boards written\n"), std::string::npos) << run.output;
}

TEST_F(BatchTest, InterruptClosesEveryStartedUpdate) {
    setScenario(boards(4));
    std::unique_ptr<Session> session = startBatch({"-w", image()});
    ASSERT_TRUE(session->started());
    // Each tolvane has opened its node's update: it waits 500 ms before
    // the first block. Then the user's Ctrl-C.
    const auto opened = [this] {
        std::size_t count = 0;
        // Each comparison adds 0 or 1, so the sum is the number of logs in which a node's update
        // has been opened.
        for (const std::string& log : writerLogs()) count += log.find("node open application") != std::string::npos;
        return count;
    };
    // The interrupt must wait for all four. A board whose update had not been opened would be sent
    // no finish at all, and the checks on the logs below would fail for it.
    ASSERT_TRUE(session->waitFor([&](const std::string&) { return opened() == 4; })) << session->output();
    if (!session->interrupt()) GTEST_SKIP() << "this system gives no console interrupt";
    const Ended ended = session->wait();
    const std::string output = session->output();
#ifdef _WIN32
    EXPECT_EQ(ended.status, 0xC000013AL) << output;
#else
    // The batch ends by the signal itself and not with an ordinary exit status, so the shell that
    // started it can see that it was interrupted.
    EXPECT_TRUE(ended.signalled && ended.signal == SIGINT) << output;
#endif
    // No node left in an update: each got the finish, refused it, and committed nothing.
    const std::vector<std::string> writers = writerLogs();
    EXPECT_EQ(writers.size(), 4u);
    for (const std::string& log : writers) {
        // The refusal is what the engine aims for. `closeInterrupted` starts a fresh sum and sends
        // the register uncomplemented: with no data sent that is 0xFFFFFFFF, while the true CRC-32
        // of no bytes is 0. The two cannot match, so the node closes its update and discards it.
        // The failure message shows the last 2000 characters of the log at most.
        EXPECT_NE(log.find("node reject finish "), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        EXPECT_NE(log.find("node address any"), std::string::npos);
        EXPECT_EQ(log.find("node commit"), std::string::npos);
    }
    for (int board = 1; board <= 4; ++board) EXPECT_FALSE(flashed(board));
    EXPECT_NE(output.find("0 of 4 boards written\n"), std::string::npos) << output;
    // A result line and a failed line each, and their one reason in the summary.
    EXPECT_EQ(countOf(output, "Error: [0xFE] interrupted"), 9u) << output;
}

TEST_F(BatchTest, WatchWritesEachBoardThatIsPluggedIn) {
    setScenario("");
    std::unique_ptr<Session> session = startBatch({"--watch", "-w", image()});
    ASSERT_TRUE(session->started());
    // Before any board: what it waits for, once.
    ASSERT_TRUE(session->waitFor([](const std::string& out) { return out.find('\n') != std::string::npos; }));
    EXPECT_EQ(session->output().rfind("tolvane-batch: watching for any adapter that tolvane -s lists", 0), 0u)
        << session->output();
    // The session's output only grows, so a text seen earlier is still there. Waiting for a number
    // of occurrences is what tells the second success of a board from its first.
    const auto says = [&](const std::string& part, std::size_t times) {
        return session->waitFor([&](const std::string& out) { return countOf(out, part) >= times; });
    };
    // Rewriting the scenario while the batch runs stands for plugging and unplugging: an adapter
    // is attached as long as its line is in the file.
    const std::string one = "adapter serial=VA000001 com=1\nflash adapter=VA000001 file=\"" + flashOf(1) + "\"\n";
    const std::string two = "adapter serial=VA000002 com=2\nflash adapter=VA000002 file=\"" + flashOf(2) + "\"\n";
    setScenario(one);
    ASSERT_TRUE(says("VA000001: Success", 1)) << session->output();
    setScenario(one + two);
    ASSERT_TRUE(says("VA000002: Success", 1)) << session->output();
    // Taken off, and once seen gone, plugged in again: written again.
    fs::remove(fs::u8path(flashOf(1)));
    setScenario(two);
    // The number of logs serves as a clock, since every scan adds one.
    const std::size_t scans = logs().size();
    // Two further logs are needed. The first may belong to a scan that began before the scenario
    // changed; the second began after it and has seen the adapter gone. Putting the adapter back
    // sooner could hide its absence from the watch, and it would not be written again.
    ASSERT_TRUE(session->waitFor([&](const std::string&) { return logs().size() >= scans + 2; }));
    // VA000001 comes back behind VA000002, in the other order than before. The watch must
    // therefore know its boards by serial number and not by their place in the list.
    setScenario(two + one);
    ASSERT_TRUE(says("VA000001: Success", 2)) << session->output();
    // The flash file was deleted above, so its presence now comes from the second write.
    EXPECT_TRUE(flashed(1));
    // Still there: not written a third time, nor board 2 a second.
    const std::size_t seen = logs().size();
    // Two more scans with both boards attached give a mistaken third write time to show before the
    // starts are counted.
    ASSERT_TRUE(session->waitFor([&](const std::string&) { return logs().size() >= seen + 2; }));
    EXPECT_EQ(countOf(session->output(), "VA000001: started"), 2u) << session->output();
    EXPECT_EQ(countOf(session->output(), "VA000002: started"), 1u) << session->output();
    if (!session->interrupt()) GTEST_SKIP() << "this system gives no console interrupt: the end of a watch is not tested";
    const Ended ended = session->wait();
    const std::string output = session->output();
    // The total counts writes and not distinct boards: board 1 twice and board 2 once.
    EXPECT_NE(output.find("3 of 3 boards written\n"), std::string::npos) << output;
    EXPECT_EQ(countOf(output, "watching for"), 1u) << output;
#ifdef _WIN32
    EXPECT_EQ(ended.status, 0xC000013AL);
#else
    EXPECT_TRUE(ended.signalled && ended.signal == SIGINT);
#endif
}

TEST_F(BatchTest, TerminalShowsALinePerBoardInPlace) {
    if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
    setScenario(boards(2) + "link\n");
    std::unique_ptr<Session> session = startBatch({"-w", image()}, true);
    ASSERT_TRUE(session->started());
    const Ended ended = session->wait();
    EXPECT_FALSE(ended.signalled);
    EXPECT_EQ(ended.status, 0);
    const std::string output = session->output();
    // The block of three lines (two boards, the counts) drawn, then moved
    // up over and drawn again; the last state shows both written.
    EXPECT_NE(output.find("\x1b[3F"), std::string::npos) << output;
    // The text from the last move upwards to the end is the final drawing with what follows it.
    // Earlier drawings are left out, since they also hold the names and would inflate the counts
    // below.
    const std::string last = output.substr(output.rfind("\x1b[3F"));
    EXPECT_NE(last.find("VA000001"), std::string::npos) << last;
    EXPECT_NE(last.find("JN5168"), std::string::npos) << last;
    EXPECT_NE(last.find("100%"), std::string::npos) << last;
    EXPECT_EQ(countOf(last, "Success"), 2u) << last;
    // The final count once, under the boards' last lines.
    EXPECT_EQ(countOf(last, "boards written"), 1u) << last;
    // The line ends in "\r\n" because a terminal puts a carriage return before each newline; the
    // tests that write to a file look for a bare "\n".
    EXPECT_NE(output.find("2 of 2 boards written\r\n"), std::string::npos) << output;
}

TEST_F(BatchTest, AViewTallerThanTheTerminalShowsWhatMattersFirst) {
    if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
    // Twelve boards, board 2 failing, on eight rows.
    setScenario(boards(12, {{2, "fault adapter=VA000002 request=C4 status=0xF6"}}));
    std::unique_ptr<Session> session = startBatch({"-j", "3", "-w", image()}, true, 8);
    ASSERT_TRUE(session->started());
    const Ended ended = session->wait();
    EXPECT_EQ(ended.status, 1);
    const std::string output = session->output();
    // Each drawing is moved up over whole: never more lines than the rows
    // but the cursor's (it would have scrolled).
    const std::regex up("\x1b\\[([0-9]+)F");
    std::size_t drawings = 0;
    // A " more: " line stands in for the boards that did not fit. Its last occurrence marks the
    // latest drawing that had to leave some out.
    const std::size_t lastCut = output.rfind(" more: ");
    std::size_t lastCutStart = 0;
    for (auto match = std::sregex_iterator(output.begin(), output.end(), up); match != std::sregex_iterator(); ++match) {
        // The number in each escape sequence is how many lines the cursor moves up, which is the
        // height of the drawing before it. On eight rows, seven lines leave one for the cursor.
        EXPECT_LE(std::stoul((*match)[1]), 7u) << output;
        ++drawings;
        // The matches come in order of position, so after the loop this holds the last move before
        // the last " more: " line, which is where that drawing begins.
        if (static_cast<std::size_t>(match->position()) < lastCut) lastCutStart = static_cast<std::size_t>(match->position());
    }
    EXPECT_GT(drawings, 1u);
    // This has to stop the test: with no such line `lastCut` is `npos`, and the range taken below
    // would cover far more than one drawing.
    ASSERT_NE(lastCut, std::string::npos) << output;
    // The failed board stays in view once it failed.
    EXPECT_NE(output.substr(lastCutStart, lastCut - lastCutStart).find("VA000002"), std::string::npos) << output;
    EXPECT_NE(output.find("11 of 12 boards written\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("  failed: VA000002: Error: [0xF6]"), std::string::npos) << output;
}

TEST_F(BatchTest, AViewNarrowerThanItsLinesCutsThem) {
    if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
    // A failed board's reason is far wider than 40 columns.
    setScenario(boards(3, {{2, "fault adapter=VA000002 request=C0 drop count=all"}}) + "link\n");
    std::unique_ptr<Session> session = startBatch({"-w", image()}, true, 40, 40);
    ASSERT_TRUE(session->started());
    EXPECT_EQ(session->wait().status, 1);
    const std::string output = session->output();
    // Every line the view draws in place (all before the summary's plain
    // lines) fits in 39 columns: a wrapped line would leave copies behind
    // when the view is drawn again.
    const std::size_t summary = output.rfind("2 of 3 boards written");
    ASSERT_NE(summary, std::string::npos) << output;
    // Cursor and colour sequences take up no columns, so they are removed before the widths are
    // measured.
    const std::string drawn = std::regex_replace(output.substr(0, summary), std::regex("\x1b\\[[0-9]*[A-Za-z]"), "");
    std::size_t cut = 0;
    for (std::string line : linesOf(drawn)) {
        // The terminal ends its lines with "\r\n". `linesOf` splits at the newline, and the
        // carriage return left behind would count as one column too many.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t characters = 0;
        // Characters are counted, not bytes: a UTF-8 continuation byte has the top bits 10 and is
        // passed over. The ellipsis E2 80 A6 counts once, for E2, as 0x80 and 0xA6 both give 0x80
        // under the mask.
        for (unsigned char c : line) characters += (c & 0xC0) != 0x80;
        EXPECT_LE(characters, 39u) << line;
        cut += line.find("\xE2\x80\xA6") != std::string::npos;
    }
    // Without this the width check would pass on a view whose lines all happened to be short, and
    // would show nothing about cutting.
    EXPECT_GT(cut, 0u) << "no line was long enough to be cut: " << output;
}

#ifndef _WIN32
TEST_F(BatchTest, AViewFollowsTheTerminalWhenItIsResized) {
    if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
    // Ten boards one at a time on 40 rows; made 6 rows high once drawn.
    setScenario(boards(10));
    std::unique_ptr<Session> session = startBatch({"-j", "1", "-w", image()}, true, 40);
    ASSERT_TRUE(session->started());
    // Eleven lines are the ten boards and the line of counts. Seeing that move means the tall view
    // has been drawn and gone over at least once, so the resize falls on a view that has to
    // shrink.
    ASSERT_TRUE(session->waitFor([](const std::string& out) { return out.find("\x1b[11F") != std::string::npos; }))
        << session->output();
    ASSERT_TRUE(session->resize(6));
    // The length of the output at the resize separates the old drawings from the new ones; what
    // comes after this point is judged by the new height.
    const std::size_t resized = session->output().size();
    session->wait();
    const std::string after = session->output().substr(resized);
    // Every drawing after the resize fits in five lines.
    const std::regex up("\x1b\\[([0-9]+)F");
    std::size_t drawings = 0;
    std::size_t fitting = 0;
    for (auto match = std::sregex_iterator(after.begin(), after.end(), up); match != std::sregex_iterator(); ++match) {
        ++drawings;
        fitting += std::stoul((*match)[1]) <= 5;
    }
    // The first move after the resize may still be over the tall drawing.
    EXPECT_GT(drawings, 1u) << after;
    // At most one drawing may be too tall. With 20 drawings, for example, 19 or 20 must fit, and
    // 18 would fail.
    EXPECT_GE(fitting + 1, drawings) << after;
    EXPECT_NE(after.find(" more: "), std::string::npos) << after;
    EXPECT_NE(after.find("10 of 10 boards written\r\n"), std::string::npos) << after;
}
#endif

#ifdef __linux__
TEST_F(BatchTest, TheDescriptorLimitIsRaisedOrKeptTo) {
    if (!launcher.empty() || !fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit to run it under";
    // Forty boards at once need more than 64 descriptors: a soft limit of
    // 64 is raised to the hard one; a hard limit of 64 makes them take turns.
    struct Case {
        const char* limit;
        bool takesTurns;
    };
    // prlimit reads "64:4096" as soft and hard limit, and a single "64" as both. In the first case
    // there is room to raise the soft limit, in the second there is none.
    for (const Case& c : {Case{"64:4096", false}, Case{"64", true}}) {
        setScenario(boards(40));
        // The flash files of the first case are deleted so that the second starts with blank
        // boards.
        for (int board = 1; board <= 40; ++board) fs::remove(fs::u8path(flashOf(board)));
        Streams streams;
        streams.errorsKept = true;
        const Finished run = runProgram("/usr/bin/prlimit", {std::string("--nofile=") + c.limit, TOLVANE_BATCH_FILE, "-w", image()},
                                        environment(), streams);
        EXPECT_EQ(run.exitCode, 0) << c.limit << "\n" << run.output << run.errors;
        EXPECT_NE(run.output.find("40 of 40 boards written\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Too many open files"), std::string::npos) << run.output;
        // The notice about taking turns must appear once under the hard limit and not at all where
        // the limit could be raised. All forty boards are written either way.
        EXPECT_EQ(countOf(run.output, "boards at a time: the limit on open files is 64"), c.takesTurns ? 1u : 0u)
            << c.limit << "\n" << run.output;
    }
}
#endif

TEST_F(BatchTest, AnAdapterIsHeldByOneProcessAtATime) {
    // Two tolvane processes of one scenario, writing the same adapter.
    setScenario(boards(1));
    const std::string path = image();
    // This test starts tolvane directly, without the batch, because the exclusion is between
    // processes and must hold for two users at one machine too.
    Session first(tolvaneStartedHere(), {"-p", "COM1", "-w", path}, environment(), pathOf("first.txt"), pathOf("first-err.txt"));
    ASSERT_TRUE(first.started());
    // The first has the adapter open and is in its pause after the open.
    ASSERT_TRUE(first.waitFor([&](const std::string&) {
        for (const std::string& log : logs())
            if (log.find("node open application") != std::string::npos) return true;
        return false;
    }));
    const Finished second = runProgram(tolvaneStartedHere(), {"-p", "COM1", "-w", path}, environment());
    // The second process must fail at opening the port, before it sends a single frame that could
    // mix with the first one's update.
    EXPECT_NE(second.output.find("Port Open Failed: \"COM1\"\n"), std::string::npos) << second.output;
    first.wait();
    EXPECT_NE(first.output().find("Success\n"), std::string::npos) << first.output();
    const Bytes file = testImage();
    const Bytes body(file.begin() + 4, file.end());
    // The intruder must leave no trace: the first write ends well and the flash holds the image
    // unharmed.
    EXPECT_EQ(flashBytes(1), padded(body));
}

TEST_F(BatchTest, EveryBoardGetsTheImageAsItWasAtTheStart) {
    // One board after another; the file is replaced while the first has
    // its update open, before the second starts.
    setScenario(boards(2));
    const std::string path = image();
    const std::string report = pathOf("report.jsonl");
    std::unique_ptr<Session> session = startBatch({"-j", "1", "-w", path, "--report", report});
    ASSERT_TRUE(session->started());
    ASSERT_TRUE(session->waitFor([&](const std::string&) { return updatesOpen() == 1; })) << session->output();
    EXPECT_EQ(leftInTemporaryFolder(), 1u);  // the snapshot's folder
    Bytes other = testImage();
    // Every byte after the first four is inverted, at the same length. Were any block read from
    // the new file, the flash and the SHA-256 would both differ.
    for (std::size_t i = 4; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(~other[i]);
    writeFile("other.bin", other);
    // The replacement is written under another name and then renamed over the image, so the path
    // leads to either the old file or the new one and not to a half-written mixture.
    fs::rename(fs::u8path(pathOf("other.bin")), fs::u8path(path));
    const Ended ended = session->wait();
    EXPECT_EQ(ended.status, 0) << session->output();
    const Bytes file = testImage();
    const Bytes body(file.begin() + 4, file.end());
    for (int board = 1; board <= 2; ++board) EXPECT_EQ(flashBytes(board), padded(body)) << "board " << board;
    for (const auto& entry : records(report)) {
        EXPECT_EQ(entry.second.at("sha256"), "507119546ad35af29a60ff278fd099cc00e0a32da1af9f9bad8be5292997ebf3");
        EXPECT_EQ(entry.second.at("image"), path);  // the name the user gave
    }
    // The loop above passes on an empty report as well, so the number of records is checked
    // separately.
    EXPECT_EQ(records(report).size(), 2u);
    EXPECT_EQ(leftInTemporaryFolder(), 0u) << "the snapshot was left behind";
}

TEST_F(BatchTest, AReportThatCannotBeKeptIsRefusedBeforeAnyBoard) {
    setScenario(boards(2));
    const std::string path = image();
    fs::create_directory(fs::u8path(pathOf("folder")));
    std::vector<std::string> reports = {pathOf("missing/report.jsonl"), pathOf("folder")};
#ifndef _WIN32
    // /dev/full can be opened, but each write to it fails for lack of space. Opening the report is
    // therefore not enough of a test; the batch must find out that it can be written.
    reports.push_back("/dev/full");
    ASSERT_EQ(mkfifo(pathOf("fifo").c_str(), 0600), 0);  // no reader: never waited on
    reports.push_back(pathOf("fifo"));
#endif
    for (const std::string& report : reports) {
        const Finished run = batch({"-w", path, "--report", report});
        EXPECT_EQ(run.exitCode, 2) << report << "\n" << run.output;
        EXPECT_EQ(run.errors.rfind("tolvane-batch: the report " + report + " cannot be written: ", 0), 0u) << run.errors;
        // One newline means one line: the reason is given once, with no usage text or second
        // message after it.
        EXPECT_EQ(countOf(run.errors, "\n"), 1u) << run.errors;
    }
    EXPECT_TRUE(logs().empty()) << "a tolvane ran";
    EXPECT_FALSE(flashed(1) || flashed(2));
    EXPECT_EQ(leftInTemporaryFolder(), 0u);
}

#ifdef __linux__
TEST_F(BatchTest, AReportThatFillsUpIsSaidAtOnceAndFailsTheRun) {
    // The report already at the file size limit: its first record cannot be written.
    if (!launcher.empty() || !fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit to run it under";
    setScenario(boards(2));
    const std::string report = pathOf("report.jsonl");
    { std::ofstream(fs::u8path(report)) << ""; }
    const std::uintmax_t limit = 1 << 20;
    // The file is extended with zero bytes to exactly the limit, 1 << 20 or 1048576 bytes, so even
    // one more byte would go beyond it.
    fs::resize_file(fs::u8path(report), limit);
    Streams streams;
    streams.errorsKept = true;
    // The limit is inherited by the tolvane processes and holds for every file they write. The
    // flash files and logs stay far below 1 MiB, so the report alone runs into it.
    const Finished run = runProgram("/usr/bin/prlimit",
                                    {"--fsize=" + std::to_string(limit), TOLVANE_BATCH_FILE, "-w", image(), "--report", report},
                                    environment(), streams);
    // Both boards are written, yet the run fails, because the record that the user asked for was
    // not kept.
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_TRUE(flashed(1) && flashed(2)) << "the boards go on";
    EXPECT_NE(run.output.find("2 of 2 boards written\n"), std::string::npos) << run.output;
    // The whole error output is compared. Two records could not be written, one for each board,
    // but the message must come once.
    EXPECT_EQ(run.errors, "tolvane-batch: the report " + report + " cannot be written: File too large\n");
    EXPECT_EQ(fs::file_size(fs::u8path(report)), limit) << "a piece of a record was written";
}
#endif

TEST_F(BatchTest, AnAdapterThatNeverAnswersHasItsReasonAndNoMadeUpChip) {
    // Board 2's node answers only at address 5: its chip is never known.
    setScenario(boards(1) + "adapter serial=VA000002 com=2\n"
                            "node adapter=VA000002 chip=0x07030008 loader=0x01 address=5\n");
    const std::string report = pathOf("report.jsonl");
    const Finished run = batch({"-w", image(), "--report", report});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const nlohmann::json bad = records(report)["VA000002"];
    // After a failed chip query the engine's identifier is 0, which stands for no identifier. The
    // record must turn that into null and not into a chip name.
    EXPECT_TRUE(bad.at("chip").is_null()) << bad;
    EXPECT_TRUE(bad.at("crc32").is_null()) << bad;
    const std::string reason = bad.at("reason").get<std::string>();
    // The reason names the address that was asked, 0, and not the 5 at which the node listens,
    // which the program has no means of knowing.
    EXPECT_EQ(reason.rfind("tolvane: node 0 (0x0000) did not answer", 0), 0u) << reason;
    // Under its board in the plain lines and in the summary.
    EXPECT_NE(run.output.find("VA000002: Error: [0xF5] receive failed (") , std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\n  " + reason + "\n"), std::string::npos) << run.output;
    // In the summary the reason is indented by four spaces, below a failed line indented by two;
    // in the plain lines, where the result is not indented, two are enough.
    EXPECT_NE(run.output.find("  failed: VA000002: Error: [0xF5] receive failed\n    " + reason + "\n"), std::string::npos)
        << run.output;
    const nlohmann::json good = records(report)["VA000001"];
    EXPECT_EQ(good.at("chip"), "JN5168");
    EXPECT_TRUE(good.at("reason").is_null());
}

TEST_F(BatchTest, AdaptersThatShareASerialNumberAreNotWritten) {
    // Two clones with one serial number, and a board of its own.
    const std::string scenario = "adapter serial=CLONE com=1\nadapter serial=CLONE com=2\nflash file=\"" + flashOf(1) +
                                 "\"\nadapter serial=VA000003 com=3\nflash adapter=VA000003 file=\"" + flashOf(3) +
                                 "\"\nnode chip=0x07030008 loader=0x01\n";
    // Run both side by side and one at a time. With turns, the first clone is handled before the
    // second is reached, so the clash has to be known before any board starts.
    const std::vector<std::vector<std::string>> ways = {{}, {"-j", "1"}};
    for (const std::vector<std::string>& way : ways) {
        setScenario(scenario);
        // The size of `way`, 0 or 2, gives each pass a report of its own. Reports are appended to,
        // so a shared file would carry the first pass's records into the second.
        const std::string report = pathOf("report-" + std::to_string(way.size()) + ".jsonl");
        std::vector<std::string> arguments = way;
        arguments.insert(arguments.end(), {"-w", image(), "--report", report});
        const Finished run = batch(arguments);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("1 of 3 boards written\n"), std::string::npos) << run.output;
        EXPECT_FALSE(flashed(1)) << "a clone was written";
        EXPECT_TRUE(flashed(3));
        // The shared serial number cannot tell the clones apart, so both are named by their index,
        // and the records are looked up under it.
        for (const char* port : {"0", "1"}) {
            EXPECT_NE(run.output.find(std::string("  failed: ") + port + " (CLONE): not written\n"), std::string::npos)
                << run.output;
            const nlohmann::json record = records(report)[port];
            EXPECT_EQ(record.at("serial"), "CLONE");
            EXPECT_EQ(record.at("written"), false);
            EXPECT_NE(record.at("reason").get<std::string>().find("two adapters share serial number CLONE"),
                      std::string::npos);
        }
        // Board 3 must be blank again, or `flashed(3)` would hold in the second pass because of
        // the first.
        fs::remove(fs::u8path(flashOf(3)));
    }
}

TEST_F(BatchTest, FindsTolvaneInTheBuildTree) {
    setScenario(boards(1));
    std::vector<std::pair<std::string, std::string>> variables = environment();
    // An empty TOLVANE_PROGRAM withdraws the program that the fixture names, so the batch has to
    // find one by itself.
    for (auto& variable : variables)
        if (variable.first == "TOLVANE_PROGRAM") variable.second = "";
#ifdef _WIN32
    variables.emplace_back("TOLVANE_D2XX", std::string(VIRTUAL_ADAPTER_DIR) + "/ftd2xx.dll");
#endif
    const Finished version = runProgram(TOLVANE_BATCH_FILE, {"--version"}, variables);
    EXPECT_EQ(version.exitCode, 0) << version.output;
    const std::vector<std::string> lines = linesOf(version.output);
    ASSERT_EQ(lines.size(), 2u) << version.output;
    EXPECT_EQ(lines[0], "tolvane-batch, Version 1.0");
    EXPECT_EQ(lines[1].rfind("runs ", 0), 0u);
    EXPECT_NE(lines[1].find("(the build tree's)"), std::string::npos) << lines[1];
    if (!launcher.empty()) return;  // the build tree's tolvane would run without its emulator
    const Finished run = runProgram(TOLVANE_BATCH_FILE, {"-w", image()}, variables);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(flashed(1));
}

#ifndef _WIN32
TEST_F(BatchTest, HangupClosesEveryUpdateAndKeepsTheRecords) {
    setScenario(boards(3));
    const std::string report = pathOf("report.jsonl");
    std::unique_ptr<Session> session = startBatch({"-w", image(), "--report", report});
    ASSERT_TRUE(session->started());
    // As with Ctrl-C, the signal waits until each of the three updates is open, so that each has
    // something to close.
    ASSERT_TRUE(session->waitFor([&](const std::string&) { return updatesOpen() == 3; })) << session->output();
    ASSERT_TRUE(session->sendSignal(SIGHUP));
    const Ended ended = session->wait();
    EXPECT_TRUE(ended.signalled && ended.signal == SIGHUP) << session->output();
    for (const std::string& log : writerLogs()) {
        EXPECT_NE(log.find("node reject finish "), std::string::npos);
        EXPECT_EQ(log.find("node commit"), std::string::npos);
    }
    const auto kept = records(report);
    // A hangup takes the terminal away, which leaves the report as the user's account of what
    // happened: all three records must be written before the batch ends.
    EXPECT_EQ(kept.size(), 3u);
    for (const auto& entry : kept) EXPECT_EQ(entry.second.at("result"), "Error: [0xFE] interrupted");
    EXPECT_EQ(leftInTemporaryFolder(), 0u);
}

TEST_F(BatchTest, AnInterruptDuringTheScanEndsItAtOnce) {
    // A scan that would never end by itself (until the test lets it).
    const std::string script = pathOf("slow-scan");
    {
        // The block closes the stream before the script is used; otherwise part of it could still
        // be in the buffer. The script creates "scanning" to show that it runs, then looks every
        // 0.05 s for "release".
        std::ofstream out(script);
        out << "#!/bin/sh\n: > '" << pathOf("scanning") << "'\nwhile [ ! -e '" << pathOf("release")
            << "' ]; do sleep 0.05; done\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    std::vector<std::pair<std::string, std::string>> variables = environment();
    for (auto& variable : variables)
        if (variable.first == "TOLVANE_PROGRAM") variable.second = script;
    for (const int signal : {SIGINT, SIGTERM}) {
        // Both marker files are cleared for each signal. A leftover "release" would let the scan
        // end by itself, and a leftover "scanning" would let the signal go out before the scan had
        // begun.
        fs::remove(fs::u8path(pathOf("release")));
        fs::remove(fs::u8path(pathOf("scanning")));
        Session session(TOLVANE_BATCH_FILE, {"-w", image()}, variables, pathOf("out.txt"), pathOf("err.txt"));
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(session.waitFor([&](const std::string&) { return fs::exists(fs::u8path(pathOf("scanning"))); }));
        ASSERT_TRUE(session.sendSignal(signal));
        // The summary must appear while "release" does not exist yet, that is, while the scan
        // would still be running. The result is stored and checked after the release, so that the
        // script can end even if the batch did wait for it.
        const bool ended = session.waitFor([](const std::string& out) { return out.find("boards written") != std::string::npos; });
        { std::ofstream(pathOf("release")) << ""; }
        EXPECT_TRUE(ended) << "the batch waited for its scan";
        const Ended end = session.wait();
        EXPECT_TRUE(end.signalled && end.signal == signal) << session.output();
        EXPECT_EQ(leftInTemporaryFolder(), 0u);
    }
}
#endif

#if defined(SERIAL_LIBRARY) && defined(PTY_NODE)
TEST_F(BatchTest, WatchTakesASerialPortByItsDevicePath) {
    // A node behind a pseudo-terminal, reached through the serial-port
    // library by its device path, which no scan lists.
    const std::string nodeScenario = "node chip=0x07030008 loader=0x01\nflash file=\"" + flashOf(1) + "\"\n";
    { std::ofstream(pathOf("node.txt")) << nodeScenario; }
    Session node(PTY_NODE, {pathOf("node.txt")}, {}, pathOf("node-out.txt"), pathOf("node-err.txt"));
    ASSERT_TRUE(node.started());
    // The node's first line of output is the path of its device, so the batch can be started once
    // that line is complete.
    ASSERT_TRUE(node.waitFor([](const std::string& out) { return out.find('\n') != std::string::npos; }));
    const std::string device = linesOf(node.output()).front();
    std::vector<std::pair<std::string, std::string>> variables = environment();
    variables.emplace_back("TOLVANE_D2XX", SERIAL_LIBRARY);
    Session session(TOLVANE_BATCH_FILE, {"--watch", "-p", device, "-w", image()}, variables, pathOf("out.txt"),
                    pathOf("err.txt"));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.waitFor([&](const std::string& out) { return out.find(device + ": Success") != std::string::npos; }))
        << session.output() << readText(pathOf("err.txt"));
    ASSERT_TRUE(session.interrupt());
    session.wait();
    EXPECT_NE(session.output().find("1 of 1 boards written\n"), std::string::npos) << session.output();
    // The device path stays in place after the write, and the watch goes on; one start shows that
    // it does not take the same board again.
    EXPECT_EQ(countOf(session.output(), device + ": started"), 1u) << session.output();
    const Bytes file = testImage();
    EXPECT_EQ(flashBytes(1), padded(Bytes(file.begin() + 4, file.end())));
    node.sendSignal(SIGTERM);
    node.wait();
}
#endif

}  // namespace
