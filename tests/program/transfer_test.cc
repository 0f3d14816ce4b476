// The image transfer as the node sees it: frames byte for byte, the pause
// and redirect of an application image, block sizes, progress lines, and
// what a failure at each request leaves behind.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <thread>

#include "console.h"
#include "frames.h"
#include "harness.h"
#include "images.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char* const jn5168 = "0x07030008";

// The time of the first event of a kind whose text starts with `text`,
// searching from event `from`; its index goes to `at`.
double timeOf(const Outcome& outcome, const std::string& kind, const std::string& text, std::size_t from,
              std::size_t& at) {
    const auto& events = outcome.log.events;
    for (at = from; at < events.size(); ++at)
        if (events[at].kind == kind && events[at].text.compare(0, text.size(), text) == 0) return events[at].time;
    ADD_FAILURE() << "no event " << kind << " " << text;
    return 0;
}

// How long after the reply to the open request the prepare request came.
double pauseAfterOpen(const Outcome& outcome, const std::string& open, const std::string& prepare) {
    std::size_t at = 0;
    timeOf(outcome, "frame>", open, 0, at);
    const double replied = timeOf(outcome, "frame<", "", at, at);
    return timeOf(outcome, "frame>", prepare, at, at) - replied;
}

class Transfer : public ProgramTest {};

}  // namespace

TEST_F(Transfer, LoaderImageAbcGoesOutInFourFramesToItsAddress) {
    const std::string path = writeFile("x-OTA-BOOT.bin", imageFile(0x0008, bytesOf("61 62 63")));
    const Outcome outcome = run(scenario(jn5168, "0x1234"), {"-a", "4660", "-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + "Progress:     16/    16\r" +
                                  "\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);
    const std::vector<std::string> frames = outcome.log.texts("frame>");
    EXPECT_EQ(frames, (std::vector<std::string>{
                          "05 00 12 34 C0 E3",
                          "06 00 12 34 C1 BF 5E",
                          "05 00 12 34 C2 E1",
                          "15 00 12 34 C3 61 62 63 FF FF FF FF FF FF FF FF FF FF FF FF FF 6F",
                          "09 00 12 34 C4 9C 34 BC 80 7F",
                      }));
    // A loader image is prepared straight away; the application's pause is 500 ms.
    EXPECT_LT(pauseAfterOpen(outcome, "06 00 12 34 C1", "05 00 12 34 C2"), 500);
    ASSERT_TRUE(outcome.flashWritten);
    EXPECT_EQ(hex(outcome.flash), "61 62 63 FF FF FF FF FF FF FF FF FF FF FF FF FF");
}

// After the open request, an application update answers only at 0xFFFE:
// everything after the pause goes there, the repeat frame of a lost reply too.
TEST_F(Transfer, ApplicationImageIsRedirectedAfterAPause) {
    const Bytes image = pattern(200);
    const std::string path = writeFile("app.bin", imageFile(0x0008, image));
    const Outcome outcome =
        run(scenario(jn5168, "0x1234", "fault request=C3 occurrence=2 drop\n"), {"-a", "4660", "-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + "Progress:    208/   208\r" +
                                  "\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);
    const std::vector<Bytes> frames = framesOf(outcome);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(hex(frames[0]), "05 00 12 34 C0 E3");
    EXPECT_EQ(hex(frames[1]), "06 00 12 34 C1 00 E1");
    EXPECT_EQ(hex(frames[2]), "05 00 FF FE C2 C6");
    for (std::size_t i = 2; i < frames.size(); ++i)
        EXPECT_EQ(hex({frames[i][2], frames[i][3]}), "FF FE") << "frame " << i << ": " << hex(frames[i]);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const Bytes& f) { return hex(f) == "04 40 FF FE 45"; }),
              1);
    EXPECT_GE(pauseAfterOpen(outcome, "06 00 12 34 C1", "05 00 FF FE C2"), 500);
    EXPECT_EQ(dataSent(outcome), padded(image));
    ASSERT_TRUE(outcome.flashWritten);
    EXPECT_EQ(outcome.flash, padded(image));
}

// A header and nothing behind it would replace the node's application by
// nothing: refused, and no update is opened.
TEST_F(Transfer, EmptyImageIsRefusedBeforeTheUpdateOpens) {
    const std::string path = writeFile("empty.bin", imageFile(0x0008, {}));
    Streams streams;
    streams.errorsKept = true;
    const Outcome outcome = run(scenario(jn5168), {"-w", path}, Library::Virtual, streams);

    EXPECT_EQ(outcome.output,
              std::string(banner) + startLine("JN5168", path) + "\nError: [0xF1] other device binaries (.bin)\n");
    EXPECT_EQ(outcome.errors, "tolvane: \"" + path + "\" holds no data after its 4-byte header\n");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.log.texts("frame>"), std::vector<std::string>{"05 00 00 00 C0 C5"});
    EXPECT_FALSE(outcome.flashWritten);
}

// A node without its loader takes no application image: nothing is sent
// after the chip query. A loader image needs no loader.
TEST_F(Transfer, ApplicationImageNeedsTheNodesLoader) {
    const std::string noLoader = "adapter serial=VA000001 com=3\nnode chip=0x07030008 loader=0x00\n";
    {
        SCOPED_TRACE("application image");
        const std::string path = writeFile("app.bin", imageFile(0x0008, pattern(100)));
        const Outcome outcome = run(noLoader, {"-w", path});
        EXPECT_EQ(outcome.output,
                  std::string(banner) + startLine("JN5168", path) + "\nError: [0xFB] required bootloader\n");
        EXPECT_EQ(outcome.exitCode, 1);
        const std::vector<std::string> frames = outcome.log.texts("frame>");
        EXPECT_EQ(frames, std::vector<std::string>{"05 00 00 00 C0 C5"});
        EXPECT_EQ(outcome.log.callsOf("FT_Write").size(), 1u);
    }
    {
        SCOPED_TRACE("loader image");
        const Bytes image = pattern(100);
        const std::string path = writeFile("x-OTA-BOOT.bin", imageFile(0x0008, image));
        const Outcome outcome = run(noLoader, {"-w", path});
        EXPECT_EQ(outcome.output,
                  std::string(banner) + startLine("JN5168", path) + "Progress:    112/   112\r\nSuccess\n");
        EXPECT_EQ(outcome.exitCode, 0);
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(image));
    }
}

namespace {

struct BlockCase {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> blocks;
    std::string progress;
};

void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }

class TransferBlocks : public ProgramTest, public ::testing::WithParamInterface<BlockCase> {};

}  // namespace

// Blocks of 96 bytes and a last one rounded up to 16; a progress line at
// each KiB boundary and one more at the end.
TEST_P(TransferBlocks, ImageGoesOutInBlocksWithProgress) {
    const BlockCase& c = GetParam();
    const Bytes image = pattern(c.size);
    const std::string path = writeFile("b-OTA-BOOT.bin", imageFile(0x0008, image));
    const Outcome outcome = run(scenario(jn5168), {"-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + c.progress + "\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(blockLengths(outcome), c.blocks);
    EXPECT_EQ(dataSent(outcome), padded(image));
    ASSERT_TRUE(outcome.flashWritten);
    EXPECT_EQ(outcome.flash, padded(image));
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, TransferBlocks,
    ::testing::Values(BlockCase{"Image96", 96, {96}, "Progress:     96/    96\r"},
                      BlockCase{"Image100", 100, {96, 16}, "Progress:    112/   112\r"},
                      BlockCase{"Image1024", 1024, {96, 96, 96, 96, 96, 96, 96, 96, 96, 96, 64},
                                "Progress:   1024/  1024\rProgress:   1024/  1024\r"},
                      BlockCase{"Image2048", 2048, {96, 96, 96, 96, 96, 96, 96, 96, 96, 96, 96,
                                                    96, 96, 96, 96, 96, 96, 96, 96, 96, 96, 32},
                                "Progress:   1056/  2048\rProgress:   2048/  2048\rProgress:   2048/  2048\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second block's reply is lost twice; the second repeat frame fetches
// it. The block goes out once and enters the CRC once: the node commits.
TEST_F(Transfer, BlockWhoseReplyIsLostTwiceCountsOnce) {
    const Bytes image = pattern(200);
    const std::string path = writeFile("x-OTA-BOOT.bin", imageFile(0x0008, image));
    const Outcome outcome = run(scenario(jn5168, "any", "fault request=C3 occurrence=2 drop count=2\n"), {"-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + "Progress:    208/   208\r" +
                                  "\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);
    const std::vector<Bytes> frames = framesOf(outcome);
    ASSERT_EQ(frames.size(), 9u);
    EXPECT_TRUE(isRequest(frames[4], 0xC3));
    EXPECT_EQ(hex(frames[5]), "04 40 00 00 44");
    EXPECT_EQ(hex(frames[6]), "04 40 00 00 44");
    EXPECT_TRUE(isRequest(frames[7], 0xC3));
    EXPECT_TRUE(isRequest(frames[8], 0xC4));
    EXPECT_EQ(blockLengths(outcome), (std::vector<std::size_t>{96, 96, 16}));
    ASSERT_TRUE(outcome.flashWritten);
    EXPECT_EQ(outcome.flash, padded(image));
}

// A block refused by the node ends the transfer: no finish request.
TEST_F(Transfer, RefusedBlockEndsTheTransferWithoutFinish) {
    const std::string path = writeFile("x-OTA-BOOT.bin", imageFile(0x0008, pattern(300)));
    const Outcome outcome =
        run(scenario(jn5168, "any", "fault request=C3 occurrence=2 status=0x42\n"), {"-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + "\nError: [0x42] unknown error\n");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(blockLengths(outcome), (std::vector<std::size_t>{96, 96}));
    EXPECT_TRUE(requestsOf(outcome, 0xC4).empty());
    EXPECT_FALSE(outcome.flashWritten);
}

// A refused prepare still sends the finish, with the CRC register as a
// fresh process holds it (0, so FF FF FF FF), and the prepare's code is
// the result even though the finish is answered with success here.
TEST_F(Transfer, RefusedPrepareStillFinishesButReportsThePrepare) {
    const std::string path = writeFile("x-OTA-BOOT.bin", imageFile(0x0008, pattern(300)));
    const Outcome outcome =
        run(scenario(jn5168, "0x1234", "fault request=C2 status=0x42\nfault request=C4 status=0x00\n"),
            {"-a", "4660", "-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + "\nError: [0x42] unknown error\n");
    EXPECT_EQ(outcome.exitCode, 1);
    const std::vector<std::string> frames = outcome.log.texts("frame>");
    EXPECT_EQ(frames, (std::vector<std::string>{"05 00 12 34 C0 E3", "06 00 12 34 C1 BF 5E", "05 00 12 34 C2 E1",
                                                "09 00 12 34 C4 FF FF FF FF EB"}));
    EXPECT_FALSE(outcome.flashWritten);
}

namespace {

// Runs `change` once the node has opened an application update: the
// program then sleeps 500 ms before it prepares and reads the image, so
// the change lands before the first block is read.
class ChangeDuringPause {
public:
    ChangeDuringPause(std::string logPath, std::function<void()> change)
        : thread([this, logPath, change] {
              while (!stop) {
                  std::ifstream in(logPath, std::ios::binary);
                  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                  if (log.find("node open application") != std::string::npos) {
                      change();
                      changed = true;
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~ChangeDuringPause() { finish(); }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> changed{false};

private:
    std::thread thread;
};

}  // namespace

// The image is read whole and checked before the update opens, and the
// transfer sends that copy: a file cut short, rewritten in place (same
// size, new bytes) or grown once the node's update is open changes
// nothing of what the node gets.
TEST_F(Transfer, FileChangedDuringTheTransferChangesNothingSent) {
    const Bytes image = pattern(20000);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"cut short",
         [](const std::string& path) {
             std::error_code ignored;
             std::filesystem::resize_file(path, 4 + 100 * 96 + 50, ignored);
         }},
        {"rewritten in place",
         [](const std::string& path) {
             const Bytes other = imageFile(0x0008, pattern(20000, 7));
             std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
                 .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
         }},
        {"grown",
         [](const std::string& path) {
             const Bytes more = pattern(1000, 7);
             std::ofstream(path, std::ios::binary | std::ios::app)
                 .write(reinterpret_cast<const char*>(more.data()), static_cast<std::streamsize>(more.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile("app.bin", imageFile(0x0008, image));
        // The last case's log would set the change off at once.
        std::remove(pathOf("virtual-adapter.log").c_str());
        ChangeDuringPause change(pathOf("virtual-adapter.log"), [&] { c.change(path); });
        const Outcome outcome = run(scenario(jn5168), {"-w", path});
        change.finish();
        ASSERT_TRUE(change.changed);

        EXPECT_EQ(lastProgressOnly(outcome.output),
                  std::string(banner) + startLine("JN5168", path) + "Progress:  20000/ 20000\r\nSuccess\n");
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(dataSent(outcome), padded(image));
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(image));
    }
}

// A file rewritten over and over while the program reads it: each run
// either writes one whole image, or refuses the file before the update
// opens, saying why. The node never holds part of one image and part of
// the other.
TEST_F(Transfer, FileRewrittenWhileReadIsNeverMixed) {
    const Bytes first = imageFile(0x0008, pattern(200000, 1));
    const Bytes second = imageFile(0x0008, pattern(200000, 2));
    const std::string path = writeFile("app.bin", first);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (unsigned int turn = 0; !stop; ++turn) {
            const Bytes& bytes = turn % 2 == 0 ? second : first;
            std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Closed now and then for a moment, so that some runs find no writer.
            if (turn % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int written = 0;
    const Bytes firstImage(first.begin() + 4, first.end());
    const Bytes secondImage(second.begin() + 4, second.end());
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        Streams streams;
        streams.errorsKept = true;
        const Outcome outcome = this->run(scenario(jn5168), {"-w", path}, Library::Virtual, streams);
        if (outcome.exitCode == 0) {
            ++written;
            ASSERT_TRUE(outcome.flashWritten);
            EXPECT_TRUE(outcome.flash == padded(firstImage) || outcome.flash == padded(secondImage));
        } else {
            EXPECT_NE(outcome.output.find("Error: [0xF3] file read error"), std::string::npos);
            // Seen as written while it was read, or as open for writing before.
            EXPECT_TRUE(outcome.errors == "tolvane: \"" + path + "\" changed while it was read: write it again once it "
                                          "is complete\n" ||
                        outcome.errors == "tolvane: \"" + path + "\" is open for writing in another program: write it "
                                          "again once it is complete\n")
                << outcome.errors;
            EXPECT_TRUE(requestsOf(outcome, 0xC1).empty());
            EXPECT_FALSE(outcome.flashWritten);
        }
    }
    stop = true;
    writer.join();
    EXPECT_GT(written, 0) << "every run refused the file: the test saw no read it could check";
}

#ifdef __linux__
// A file that another program has open for writing is still being
// written: refused before the update opens, and the writer left as it is.
TEST_F(Transfer, FileOpenForWritingElsewhereIsRefused) {
    const Bytes image = pattern(2000, 3);
    const std::string path = writeFile("app.bin", imageFile(0x0008, image));
    {
        // Where this system takes no read lease (leases off, an emulator
        // without them), nothing holds writers off: nothing to see here.
        const int probe = ::open(path.c_str(), O_RDONLY);
        const bool leases = probe >= 0 && fcntl(probe, F_SETLEASE, F_RDLCK) == 0;
        if (probe >= 0) ::close(probe);
        if (!leases) GTEST_SKIP() << "no read leases on this system";
    }
    std::ofstream writer(path, std::ios::binary | std::ios::app);
    ASSERT_TRUE(writer.is_open());
    Streams streams;
    streams.errorsKept = true;
    const Outcome refused = run(scenario(jn5168), {"-w", path}, Library::Virtual, streams);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("Error: [0xF3] file read error"), std::string::npos) << refused.output;
    EXPECT_EQ(refused.errors, "tolvane: \"" + path + "\" is open for writing in another program: write it again once "
                              "it is complete\n");
    EXPECT_TRUE(requestsOf(refused, 0xC1).empty());
    EXPECT_FALSE(refused.flashWritten);
    // Closed: written.
    writer.close();
    const Outcome written = run(scenario(jn5168), {"-w", path});
    EXPECT_EQ(written.exitCode, 0) << written.output;
    EXPECT_EQ(written.flash, padded(image));
}
#endif

