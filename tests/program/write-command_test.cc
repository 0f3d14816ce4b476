// The write command: its checks of the image file against the chip, in
// the order in which they run, the lines it prints and the exit status.
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "frames.h"
#include "harness.h"
#include "images.h"

namespace {

const Bytes header0008{0x00, 0x00, 0x00, 0x08};
const std::size_t kib32 = 32768;

struct CheckCase {
    const char* name;
    const char* chip;     // what the node reports
    const char* address;  // where the node answers; the program asks at 0
    std::string file;     // the path in the test's folder
    bool exists;
    Bytes head;           // the file's first bytes: the header word or less
    std::size_t body;     // pattern bytes behind them
    const char* shown;    // the chip's name on the start line
    const char* end;      // the last line
    int open;             // the open request's image kind; -1: none was sent
};

const char* const reachedTransfer = "Error: [0x5A] unknown error";
const char* const otherBinaries = "Error: [0xF1] other device binaries (.bin)";
const int application = 0x00;
const int loader = 0xBF;

// Every scenario refuses the open request with 0x5A, so a file that passes
// every check shows that code, with the open request's kind on record and
// without the time of a whole transfer.
const CheckCase checkCases[] = {
    // The chip query comes first: the file is not even opened.
    {"SilentNode", "0x07030008", "0x1234", "missing.bin", false, {}, 0, "(unknown)",
     "Error: [0xF5] receive failed", -1},
    {"IdentifierZero", "0x00000000", "any", "missing.bin", false, {}, 0, "(unknown)",
     "Error: [0xF0] not supported device", -1},
    {"MissingFile", "0x07030008", "any", "missing.bin", false, {}, 0, "JN5168", "Error: [0xF2] file open error", -1},
    {"FileOf0Bytes", "0x07030008", "any", "short.bin", true, {}, 0, "JN5168", "Error: [0xF3] file read error", -1},
    {"FileOf1Byte", "0x07030008", "any", "short.bin", true, {0x00}, 0, "JN5168", "Error: [0xF3] file read error", -1},
    {"FileOf2Bytes", "0x07030008", "any", "short.bin", true, {0x00, 0x00}, 0, "JN5168",
     "Error: [0xF3] file read error", -1},
    {"FileOf3Bytes", "0x07030008", "any", "short.bin", true, {0x00, 0x00, 0x00}, 0, "JN5168",
     "Error: [0xF3] file read error", -1},
    // Header word: bytes 0 and 1 are free, bytes 2 and 3 the chip type.
    {"HeaderBytes0And1AreFree", "0x07030008", "any", "a.bin", true, {0xFF, 0x5A, 0x00, 0x08}, 16, "JN5168",
     reachedTransfer, application},
    {"HeaderOfJN5169OnJN5168", "0x07030008", "any", "a.bin", true, {0x00, 0x00, 0x00, 0x0B}, 16, "JN5168",
     otherBinaries, -1},
    {"HeaderTypeInBytes0And1", "0x07030008", "any", "a.bin", true, {0x00, 0x08, 0x00, 0x00}, 16, "JN5168",
     otherBinaries, -1},
    {"HeaderTypeBytesSwapped", "0x07030008", "any", "a.bin", true, {0x00, 0x00, 0x08, 0x00}, 16, "JN5168",
     otherBinaries, -1},
    {"JN5168ImageOnJN5161", "0x01000008", "any", "a.bin", true, header0008, 16, "JN5161", reachedTransfer,
     application},
    {"JN5168ImageOnJN5164", "0x04030008", "any", "a.bin", true, header0008, 16, "JN5164", reachedTransfer,
     application},
    {"JN5169Image", "0x0F03000B", "any", "a.bin", true, {0x00, 0x00, 0x00, 0x0B}, 16, "JN5169", reachedTransfer,
     application},
    {"JN5168ImageOnJN5169", "0x0F03000B", "any", "a.bin", true, header0008, 16, "JN5169", otherBinaries, -1},
    {"JN5179Image", "0x0F03000A", "any", "a.bin", true, {0x00, 0x00, 0x00, 0x0A}, 16, "JN5179", reachedTransfer,
     application},
    {"JN5169ImageOnJN5179", "0x0F03000A", "any", "a.bin", true, {0x00, 0x00, 0x00, 0x0B}, 16, "JN5179",
     otherBinaries, -1},
    // Size limits: the flash code times 32 KiB; the JN5179 counts its header.
    {"JN5168AtItsLimit", "0x07030008", "any", "a.bin", true, header0008, 7 * kib32, "JN5168", reachedTransfer,
     application},
    {"JN5168PastItsLimit", "0x07030008", "any", "a.bin", true, header0008, 7 * kib32 + 1, "JN5168", otherBinaries,
     -1},
    {"JN5179AtItsLimit", "0x0F03000A", "any", "a.bin", true, {0x00, 0x00, 0x00, 0x0A}, 15 * kib32 - 4, "JN5179",
     reachedTransfer, application},
    {"JN5179PastItsLimit", "0x0F03000A", "any", "a.bin", true, {0x00, 0x00, 0x00, 0x0A}, 15 * kib32 - 3, "JN5179",
     otherBinaries, -1},
    // A chip outside the table: its own type and flash code.
    {"UnlistedChip", "0x08030008", "any", "a.bin", true, header0008, 16, "(unknown)", reachedTransfer, application},
    {"UnlistedChipOtherHeader", "0x08030008", "any", "a.bin", true, {0x00, 0x00, 0x00, 0x0B}, 16, "(unknown)",
     otherBinaries, -1},
    {"UnlistedChipAtItsLimit", "0x08030008", "any", "a.bin", true, header0008, 8 * kib32, "(unknown)",
     reachedTransfer, application},
    {"UnlistedChipPastItsLimit", "0x08030008", "any", "a.bin", true, header0008, 8 * kib32 + 1, "(unknown)",
     otherBinaries, -1},
    {"NoFlashCodeEmptyImage", "0x00030008", "any", "a.bin", true, header0008, 0, "(unknown)", otherBinaries, -1},
    {"EmptyLoaderImage", "0x07030008", "any", "x-OTA-BOOT.bin", true, header0008, 0, "JN5168", otherBinaries, -1},
    {"NoFlashCodeOneByte", "0x00030008", "any", "a.bin", true, header0008, 1, "(unknown)", otherBinaries, -1},
    // Loader images: the suffix anywhere in the path, case-sensitive, and
    // a limit of 32 KiB of their own.
    {"LoaderAtItsLimit", "0x07030008", "any", "x-OTA-BOOT.bin", true, header0008, kib32, "JN5168", reachedTransfer,
     loader},
    {"LoaderPastItsLimit", "0x07030008", "any", "x-OTA-BOOT.bin", true, header0008, kib32 + 1, "JN5168",
     otherBinaries, -1},
    {"JN5179LoaderAtItsLimit", "0x0F03000A", "any", "x-OTA-BOOT.bin", true, {0x00, 0x00, 0x00, 0x0A}, kib32 - 4,
     "JN5179", reachedTransfer, loader},
    {"JN5179LoaderPastItsLimit", "0x0F03000A", "any", "x-OTA-BOOT.bin", true, {0x00, 0x00, 0x00, 0x0A},
     kib32 - 3, "JN5179", otherBinaries, -1},
    {"LowerCaseSuffixIsApplication", "0x07030008", "any", "x-ota-boot.bin", true, header0008, kib32 + 1, "JN5168",
     reachedTransfer, application},
    {"UpperCaseExtensionIsApplication", "0x07030008", "any", "x-OTA-BOOT.BIN", true, header0008, 16, "JN5168",
     reachedTransfer, application},
    {"SuffixWithoutItsDashIsApplication", "0x07030008", "any", "xOTA-BOOT.bin", true, header0008, 16, "JN5168",
     reachedTransfer, application},
    {"SuffixWithTextAfterIt", "0x07030008", "any", "x-OTA-BOOT.bin.old", true, header0008, 16, "JN5168",
     reachedTransfer, loader},
    // Only the file's own name counts, not its folders.
    {"SuffixInTheFolderNameIsApplication", "0x07030008", "any", "old-OTA-BOOT.bin.d/app.bin", true, header0008, 16,
     "JN5168", reachedTransfer, application},
    {"SuffixInTheFileNameUnderAFolder", "0x07030008", "any", "d/x-OTA-BOOT.bin", true, header0008, 16, "JN5168",
     reachedTransfer, loader},
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class WriteChecks : public ProgramTest, public ::testing::WithParamInterface<CheckCase> {};

}  // namespace

TEST_P(WriteChecks, FirstFailingCheckDecides) {
    const CheckCase& c = GetParam();
    const std::string path = pathOf(c.file);
    if (c.exists) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        Bytes bytes = c.head;
        const Bytes body = pattern(c.body);
        bytes.insert(bytes.end(), body.begin(), body.end());
        writeFile(c.file, bytes);
    }
    const Outcome outcome =
        run(scenario(c.chip, c.address, "fault request=C1 status=0x5A\n"), {"-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine(c.shown, path) + "\n" + c.end + "\n");
    EXPECT_EQ(outcome.exitCode, 1);
    const std::vector<Bytes> opens = requestsOf(outcome, 0xC1);
    if (c.open < 0) {
        EXPECT_TRUE(opens.empty());
    } else {
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0][5], c.open);
    }
    EXPECT_TRUE(requestsOf(outcome, 0xC2).empty());
    EXPECT_FALSE(outcome.flashWritten);
}

INSTANTIATE_TEST_SUITE_P(WriteCommand, WriteChecks, ::testing::ValuesIn(checkCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct WholeCase {
    const char* name;
    const char* chip;
    const char* shown;
    std::string file;
    Bytes bytes;               // the file
    Bytes sent;                // what goes out, before padding
    const char* lastProgress;  // the last progress line
};

WholeCase whole(const char* name, const char* chip, const char* shown, std::string file, Bytes bytes,
                bool headerSent, const char* lastProgress) {
    Bytes sent = headerSent ? bytes : Bytes(bytes.begin() + 4, bytes.end());
    return {name, chip, shown, std::move(file), std::move(bytes), std::move(sent), lastProgress};
}

const WholeCase wholeCases[] = {
    whole("UnlistedChip", "0x08030008", "(unknown)", "u-OTA-BOOT.bin", imageFile(0x0008, pattern(500)), false,
          "Progress:    512/   512\r"),
    // The JN5179's image starts with its header word: four bytes are not
    // empty.
    whole("JN5179HeaderOnly", "0x0F03000A", "JN5179", "k-OTA-BOOT.bin", imageFile(0x000A, {}), true,
          "Progress:     16/    16\r"),
    whole("JN5179SendsItsHeader", "0x0F03000A", "JN5179", "k-OTA-BOOT.bin", imageFile(0x000A, bytesOf("61 62 63")),
          true, "Progress:     16/    16\r"),
    whole("JN5179LoaderAtItsLimit", "0x0F03000A", "JN5179", "k-OTA-BOOT.bin",
          imageFile(0x000A, pattern(kib32 - 4)), true, "Progress:  32768/ 32768\r"),
    whole("JN5168LoaderAtItsLimit", "0x07030008", "JN5168", "x-OTA-BOOT.bin", imageFile(0x0008, pattern(kib32)),
          false, "Progress:  32768/ 32768\r"),
    whole("JN5168ApplicationAtItsLimit", "0x07030008", "JN5168", "app.bin", imageFile(0x0008, pattern(7 * kib32)),
          false, "Progress: 229376/229376\r"),
};

void PrintTo(const WholeCase& c, std::ostream* out) { *out << c.name; }

class WriteWhole : public ProgramTest, public ::testing::WithParamInterface<WholeCase> {};

}  // namespace

// Files that pass the checks go through to a commit of exactly their image.
TEST_P(WriteWhole, ImageIsCommitted) {
    const WholeCase& c = GetParam();
    const std::string path = writeFile(c.file, c.bytes);
    const Outcome outcome = run(scenario(c.chip), {"-w", path});

    EXPECT_EQ(lastProgressOnly(outcome.output),
              std::string(banner) + startLine(c.shown, path) + c.lastProgress + "\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(dataSent(outcome), padded(c.sent));
    ASSERT_TRUE(outcome.flashWritten);
    EXPECT_EQ(outcome.flash, padded(c.sent));
}

INSTANTIATE_TEST_SUITE_P(WriteCommand, WriteWhole, ::testing::ValuesIn(wholeCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

class WriteWithReport : public ProgramTest {};

}  // namespace

// With -d the chip is asked twice; the write goes by its own answer. Here
// the first answer claims a JN5169, whose header the JN5168 image lacks.
TEST_F(WriteWithReport, WriteUsesItsOwnChipQuery) {
    const std::string path = writeFile("x-OTA-BOOT.bin", imageFile(0x0008, pattern(100)));
    const Outcome outcome =
        run(scenario("0x07030008", "any", "fault request=C0 raw=\"0B 00 00 00 C0 00 0F 03 00 0B 01 CD\"\n"),
            {"-d", "-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + "Chip Name: JN5169, Flash: 512 Kb, Ram: 32 Kb, Type: 11\n" +
                                  startLine("JN5168", path) + "Progress:    112/   112\r\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(requestsOf(outcome, 0xC0).size(), 2u);
    EXPECT_TRUE(outcome.flashWritten);
}

// Either half failing makes the run fail.
TEST_F(WriteWithReport, AnyFailureEndsWithStatus1) {
    {
        SCOPED_TRACE("the report fails, the write succeeds");
        const std::string path = writeFile("x-OTA-BOOT.bin", imageFile(0x0008, pattern(100)));
        const Outcome outcome =
            run(scenario("0x07030008", "any", "fault request=C0 status=0x42\n"), {"-d", "-w", path});
        EXPECT_EQ(outcome.output, std::string(banner) + "unknown error\n" + startLine("JN5168", path) +
                                      "Progress:    112/   112\r\nSuccess\n");
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_TRUE(outcome.flashWritten);
    }
    {
        SCOPED_TRACE("the report succeeds, the write fails");
        const std::string path = writeFile("y-OTA-BOOT.bin", imageFile(0x000B, pattern(100)));
        const Outcome outcome = run(scenario("0x07030008"), {"-d", "-w", path});
        EXPECT_EQ(outcome.output, std::string(banner) + "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n" +
                                      startLine("JN5168", path) + "\n" + otherBinaries + "\n");
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_FALSE(outcome.flashWritten);
    }
}
