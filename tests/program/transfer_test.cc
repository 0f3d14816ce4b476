// The image transfer as the node sees it: frames byte for byte, the pause
// and redirect of an application image, block sizes, progress lines, and
// what a failure at each request leaves behind.
#include <algorithm>
#include <atomic>
#include <chrono>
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

// A header and nothing behind it: no block, one progress report at 0, and
// the finish carries the CRC of nothing.
TEST_F(Transfer, EmptyApplicationImageSendsNoBlock) {
    const std::string path = writeFile("empty.bin", imageFile(0x0008, {}));
    const Outcome outcome = run(scenario(jn5168), {"-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + "Progress:      0/     0\r" +
                                  "\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);
    const std::vector<std::string> frames = outcome.log.texts("frame>");
    EXPECT_EQ(frames, (std::vector<std::string>{"05 00 00 00 C0 C5", "06 00 00 00 C1 00 C7", "05 00 FF FE C2 C6",
                                                "09 00 FF FE C4 00 00 00 00 CC"}));
    EXPECT_TRUE(outcome.flashWritten);
    EXPECT_TRUE(outcome.flash.empty());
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

// The image is measured before the transfer; a file that then ends early
// stops the transfer with a read error and no finish, so the node never
// commits a truncated image.
TEST_F(Transfer, FileThatEndsBeforeItsMeasuredSizeStopsWithoutFinish) {
    const Bytes image = pattern(20000);
    const std::string path = writeFile("app.bin", imageFile(0x0008, image));
    ChangeDuringPause shrink(pathOf("virtual-adapter.log"), [path] {
        std::error_code ignored;
        std::filesystem::resize_file(path, 4 + 100 * 96 + 50, ignored);  // beyond what stdio buffers
    });
    const Outcome outcome = run(scenario(jn5168), {"-w", path});
    shrink.finish();
    ASSERT_TRUE(shrink.changed);

    // The 100 blocks that went (9600 bytes) last crossed a KiB boundary at
    // 9216; no final progress line.
    EXPECT_EQ(lastProgressOnly(outcome.output), std::string(banner) + startLine("JN5168", path) +
                                                    "Progress:   9216/ 20000\r\nError: [0xF3] file read error\n");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(requestsOf(outcome, 0xC3).size(), 100u);
    EXPECT_TRUE(requestsOf(outcome, 0xC4).empty());
    EXPECT_FALSE(outcome.flashWritten);
}

// Bytes that appear behind the measured end are not sent.
TEST_F(Transfer, FileThatGrowsDuringTheTransferSendsOnlyItsMeasuredSize) {
    const Bytes image = pattern(6000);
    const std::string path = writeFile("app.bin", imageFile(0x0008, image));
    ChangeDuringPause grow(pathOf("virtual-adapter.log"), [path] {
        const Bytes more = pattern(1000, 7);
        std::ofstream(path, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(more.data()), static_cast<std::streamsize>(more.size()));
    });
    const Outcome outcome = run(scenario(jn5168), {"-w", path});
    grow.finish();
    ASSERT_TRUE(grow.changed);

    EXPECT_EQ(lastProgressOnly(outcome.output),
              std::string(banner) + startLine("JN5168", path) + "Progress:   6000/  6000\r\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(dataSent(outcome), padded(image));
    ASSERT_TRUE(outcome.flashWritten);
    EXPECT_EQ(outcome.flash, padded(image));
}
