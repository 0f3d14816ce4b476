// Image files as the operating system hands them over: a pipe or a FIFO,
// whose size cannot be known; a file of more than 4 GiB, whose size does
// not fit 32 bits; and names outside ASCII, which reach the program and the
// file system unchanged (as their Unicode text on Windows, as bytes
// elsewhere).
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "console.h"
#include "files.h"
#include "frames.h"
#include "harness.h"
#include "images.h"

namespace {

const char* const readError = "Error: [0xF3] file read error";

enum class Source {
    StandardInput,  // -w /dev/stdin, fed by a pipe (POSIX only)
    NamedPipe,      // a FIFO; a named pipe on Windows
};

struct PipeCase {
    const char* name;
    const char* chip;
    const char* shown;
    std::uint16_t type;
    Source source;
};

// Before the fix a JN5168 got an update of nothing ("Success"), a JN5179
// a size check against a wrong length (0xF1).
const PipeCase pipeCases[] = {
    {"JN5168FromStandardInput", "0x07030008", "JN5168", 0x0008, Source::StandardInput},
    {"JN5179FromStandardInput", "0x0F03000A", "JN5179", 0x000A, Source::StandardInput},
    {"JN5168FromNamedPipe", "0x07030008", "JN5168", 0x0008, Source::NamedPipe},
    {"JN5179FromNamedPipe", "0x0F03000A", "JN5179", 0x000A, Source::NamedPipe},
};

void PrintTo(const PipeCase& c, std::ostream* out) { *out << c.name; }

class ImageFromPipe : public ProgramTest, public ::testing::WithParamInterface<PipeCase> {};

}  // namespace

// A file whose position cannot be set or told has no size to check or
// send: the write ends with a read error, and after the chip query nothing
// reaches the node.
TEST_P(ImageFromPipe, IsRefusedBeforeTheTransfer) {
    const PipeCase& c = GetParam();
    const Bytes image = imageFile(c.type, pattern(300));
    Outcome outcome;
    std::string path;
    if (c.source == Source::StandardInput) {
#ifdef _WIN32
        GTEST_SKIP() << "Windows has no file name for standard input";
#else
        path = "/dev/stdin";
        Streams streams;
        streams.input = std::string(image.begin(), image.end());
        outcome = run(scenario(c.chip), {"-w", path}, Library::Virtual, streams);
#endif
    } else {
        FeedingPipe pipe(pathOf("image.bin"), image);
        path = pipe.path();
        outcome = run(scenario(c.chip), {"-w", path});
    }

    EXPECT_EQ(outcome.output, std::string(banner) + startLine(c.shown, path) + "\n" + readError + "\n");
    EXPECT_EQ(outcome.exitCode, 1);
    const std::vector<Bytes> frames = framesOf(outcome);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(isRequest(frames[0], 0xC0));
    EXPECT_FALSE(outcome.flashWritten);
}

INSTANTIATE_TEST_SUITE_P(ImageFile, ImageFromPipe, ::testing::ValuesIn(pipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

class LargeImage : public ProgramTest {};

// Removes a file at the end of the test, passed or failed: the fixture
// keeps a failed test's folder.
struct Removed {
    std::string path;
    ~Removed() {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::u8path(path), ignored);
    }
};

}  // namespace

// 4 GiB + 100 bytes, 4 GiB + 96 of them image: measured in 32 bits it would
// be 96 bytes, which a JN5168 takes.
TEST_F(LargeImage, OfMoreThan4GiBFailsTheSizeCheck) {
    const std::uint64_t size = (std::uint64_t{1} << 32) + 100;
    const Removed file{pathOf("large.bin")};
    ASSERT_TRUE(makeSparseFile(file.path, imageFile(0x0008, pattern(96)), size));
    ASSERT_EQ(std::filesystem::file_size(std::filesystem::u8path(file.path)), size);
    // The test must not cost 4 GiB of disk.
    ASSERT_LT(bytesOnDisk(file.path), std::uint64_t{1} << 20);

    const Outcome outcome = run(scenario("0x07030008"), {"-w", file.path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", file.path) +
                                  "\nError: [0xF1] other device binaries (.bin)\n");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(requestsOf(outcome, 0xC1).empty());
    EXPECT_FALSE(outcome.flashWritten);
}

namespace {

struct NameCase {
    const char* name;
    std::string file;
    bool everywhere;  // false: Linux only, where a name is any bytes
};

const NameCase nameCases[] = {
    // "Entwürfe-日本.bin" in UTF-8: outside every ANSI code page at once.
    {"Unicode", "Entw\xC3\xBC" "rfe-\xE6\x97\xA5\xE6\x9C\xAC.bin", true},
    // "Entwürfe.bin" in Latin-1: not UTF-8, yet a name Linux allows.
    {"BytesThatAreNotUtf8", "Entw\xFCrfe.bin", false},
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class ImageName : public ProgramTest, public ::testing::WithParamInterface<NameCase> {};

}  // namespace

TEST_P(ImageName, OpensAndPrintsAsGiven) {
    const NameCase& c = GetParam();
#ifndef __linux__
    if (!c.everywhere) GTEST_SKIP() << "only Linux takes any bytes as a file name";
#endif
    const Bytes body = pattern(500);
    const std::string path = writeFile(c.file, imageFile(0x0008, body));
    const Outcome outcome = run(scenario("0x07030008"), {"-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + "Progress:    512/   512\r\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);
    ASSERT_TRUE(outcome.flashWritten);
    EXPECT_EQ(outcome.flash, padded(body));
}

INSTANTIATE_TEST_SUITE_P(ImageFile, ImageName, ::testing::ValuesIn(nameCases),
                         [](const auto& info) { return std::string(info.param.name); });
