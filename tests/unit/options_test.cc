#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace {

// The parsed options point into the arguments, so these outlive the call.
std::vector<std::string> arguments;
std::vector<char*> argv;

// The program name goes in before any pointer is taken, because inserting moves the strings and
// would leave pointers dangling. An empty argument still yields a pointer to its terminating NUL,
// and the closing null pointer is not counted in argc.
Options parse(std::vector<std::string> given) {
    arguments = std::move(given);
    arguments.insert(arguments.begin(), "tolvane");
    argv.clear();
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(arguments.size()), argv.data());
}

}  // namespace

TEST(Options, AddressIsDecimalOrHexadecimalUpTo65535) {
    struct Case {
        const char* text;
        bool accepted;
        std::uint16_t address;
    } cases[] = {
        {"0", true, 0},        {"4660", true, 0x1234}, {"65534", true, 0xFFFE}, {"65535", true, 0xFFFF},
        {"007", true, 7},      {"65536", false, 0},    {"-2", false, 0},        {"abc", false, 0},
        {"0x10", true, 16},    {"", false, 0},         {"12x", false, 0},       {" 12", false, 0},
        {"+5", false, 0},      {"99999999999999999999", false, 0},
        {"0x1234", true, 0x1234}, {"0XfFfE", true, 0xFFFE}, {"0xFFFF", true, 0xFFFF}, {"0x0", true, 0},
        {"0x10000", false, 0}, {"0x", false, 0},       {"x12", false, 0},       {"0x-1", false, 0},
        {"0x 12", false, 0},   {"-0x12", false, 0},    {"0x12g", false, 0},     {"0b101", false, 0},
        {"0x00000000001234", true, 0x1234},
    };
    // The limit is on the value, not the digit count: "0x00000000001234" passes, while twenty
    // nines, too large even for 64 bits, must be rejected instead of wrapping into range.
    for (const Case& c : cases) {
        const Options options = parse({"-a", c.text});
        EXPECT_EQ(options.rejected, !c.accepted) << '"' << c.text << '"';
        if (c.accepted) {
            EXPECT_EQ(options.address, c.address) << c.text;
        }
    }
}

TEST(Options, SecondCharacterDecides) {
    // Text after the option letter is ignored: "-wname" takes "image.bin" as its value, not
    // "name".
    const Options options = parse({"-dx", "-wname", "image.bin", "-pz", "COM7", "-s"});
    EXPECT_FALSE(options.rejected);
    EXPECT_TRUE(options.report);
    EXPECT_TRUE(options.scan);
    EXPECT_EQ(std::string(options.image), "image.bin");
    EXPECT_EQ(std::string(options.port), "COM7");
}

TEST(Options, RejectedArguments) {
    for (const char* argument : {"-x", "-D", "-", "extra", "", "-1"}) {
        // A valid "-d" comes first, so the rejection can only come from the argument under test.
        EXPECT_TRUE(parse({"-d", argument}).rejected) << '"' << argument << '"';
    }
    // The first rejected argument names the reason.
    EXPECT_EQ(parse({"-x", "extra", "-a", "70000"}).problem, "unknown option -x");
    EXPECT_EQ(parse({"-d", "extra", "-x"}).problem, "\"extra\": unexpected argument");
    EXPECT_EQ(parse({"-a", "70000", "-x"}).problem, "-a: \"70000\" is not an address from 0 to 65535");
    EXPECT_EQ(parse({"-d"}).problem, "");
    // A trailing "-a" without a value ends parsing but does not clear the earlier rejection.
    EXPECT_TRUE(parse({"-x", "-a"}).rejected);
    EXPECT_FALSE(parse({"-h"}).rejected);
    EXPECT_TRUE(parse({"-h"}).help);
}

TEST(Options, ValueOptionsTakeTheNextArgumentAndNeedOne) {
    const Options taken = parse({"-a", "-d"});
    EXPECT_TRUE(taken.rejected);  // "-d" is no address
    EXPECT_FALSE(taken.report);

    const Options later = parse({"-a", "12", "-p", "1", "-p", "2"});
    EXPECT_FALSE(later.rejected);
    EXPECT_EQ(later.address, 12);
    EXPECT_EQ(std::string(later.port), "2");

    const Options trailing = parse({"-a", "12", "-p"});
    EXPECT_TRUE(trailing.rejected);
    EXPECT_EQ(trailing.problem, "-p needs a port");

    const Options longOnes = parse({"--version"});
    EXPECT_TRUE(longOnes.version);
    EXPECT_FALSE(longOnes.rejected);
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"--helpx"}).rejected);

    const Options dashed = parse({"-w", "-image.bin"});
    EXPECT_EQ(std::string(dashed.image), "-image.bin");
}
