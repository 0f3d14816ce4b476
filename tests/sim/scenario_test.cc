// The scenario language: what a good scenario sets, and the line and
// message of each kind of mistake.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim/scenario.h"

namespace {

// One text runs through the parser and each result is read back. The size checks are ASSERTs
// because the lines after them index into the vectors, and a short vector would otherwise be read
// past its end.
TEST(Scenario, EveryKeywordSetsItsValues) {
    // The C++ escapes leave \" inside the quoted description, so the parser sees an escaped quote
    // and then a # that belongs to the value. The same line ends with a real comment and "\r\n",
    // and neither may leak into com=7. The flash path is quoted because it holds a space; the log
    // path needs no quotes.
    const std::string text =
        "# two adapters\n"
        "\n"
        "adapter serial=VA1 description=\"Node \\\"A\\\" #1\" com=7   # trailing comment\r\n"
        "adapter com=none open=0x3\n"
        "node chip=0x0F03000B loader=0 address=4660\n"
        "flash file=\"/tmp/a b/flash.bin\"\n"
        "log file=/tmp/log.txt\n"
        "fail FT_Write status=4 occurrence=all\n"
        "fail FT_Open status=3\n"
        "fault request=c3 occurrence=2 count=all crc split=1,2\n"
        "fault frame=5 raw=\"0B 00\" late\n"
        "fault frame=6 status=0xFB count=3\n"
        "fault frame=7 short-write=0 drop\n"
        "library comport=unsupported\n";
    sim::Scenario scenario;
    sim::ScenarioError error;
    ASSERT_TRUE(sim::parseScenario(text, scenario, error)) << error.line << ": " << error.message;

    ASSERT_EQ(scenario.adapters.size(), 2u);
    EXPECT_EQ(scenario.adapters[0].serial, "VA1");
    EXPECT_EQ(scenario.adapters[0].description, "Node \"A\" #1");
    EXPECT_TRUE(scenario.adapters[0].hasComPort);
    EXPECT_EQ(scenario.adapters[0].comPort, 7);
    EXPECT_EQ(scenario.adapters[0].openStatus, FT_OK);
    // The default serial follows the adapter's place in the list, not the number of adapters left
    // unnamed: the first one has its own serial VA1, and the second still gets 000002.
    EXPECT_EQ(scenario.adapters[1].serial, "VA000002");  // defaults by position
    EXPECT_FALSE(scenario.adapters[1].hasComPort);
    EXPECT_EQ(scenario.adapters[1].openStatus, 3u);

    EXPECT_EQ(scenario.node.chip, 0x0F03000Bu);
    EXPECT_EQ(scenario.node.loader, 0);
    // Giving an address turns off the node that answers to any address. The text has it in
    // decimal: 4660 = 1*4096 + 2*256 + 3*16 + 4 = 0x1234.
    EXPECT_FALSE(scenario.node.anyAddress);
    EXPECT_EQ(scenario.node.address, 0x1234);
    EXPECT_EQ(scenario.flashFile, "/tmp/a b/flash.bin");
    EXPECT_EQ(scenario.logFile, "/tmp/log.txt");

    ASSERT_EQ(scenario.failures.size(), 2u);
    // occurrence=all sets a flag instead of a number; the FT_Open line, which leaves occurrence
    // out, gets 1.
    EXPECT_TRUE(scenario.failures[0].every);
    EXPECT_EQ(scenario.failures[1].function, "FT_Open");
    EXPECT_EQ(scenario.failures[1].occurrence, 1u);

    ASSERT_EQ(scenario.faults.size(), 4u);
    const sim::FaultRule& data = scenario.faults[0];
    EXPECT_TRUE(data.byRequest);
    // request= is read as hex without a 0x prefix and in either case, so c3 gives 0xC3, unlike the
    // numeric fields, where hex needs the prefix.
    EXPECT_EQ(data.type, 0xC3);
    EXPECT_EQ(data.occurrence, 2u);
    EXPECT_TRUE(data.countAll);
    // describe() turns the effects back into scenario syntax, so one string comparison shows both
    // that the given effects are set and that no others are. Selectors such as occurrence= and
    // count= are not effects and must stay out of it.
    EXPECT_EQ(data.effects.describe(), "crc split=1,2");
    EXPECT_EQ(scenario.faults[1].effects.describe(), "raw=\"0B 00\" late");
    EXPECT_EQ(scenario.faults[2].count, 3u);
    EXPECT_EQ(scenario.faults[2].effects.describe(), "status=0xFB");
    // A short write of 0 bytes is still a given effect; a parser that took 0 for "not set" would
    // lose it here.
    EXPECT_EQ(scenario.faults[3].effects.describe(), "short-write=0 drop");
    EXPECT_FALSE(scenario.library.comPortNumbers);
}

// The built-in scenario has to keep these values, since tests that pass no scenario text rely on
// them. The chip and the address rule differ from those in the test above: any address is accepted
// here.
TEST(Scenario, DefaultIsOneJN5168WithItsLoader) {
    const sim::Scenario scenario = sim::defaultScenario();
    ASSERT_EQ(scenario.adapters.size(), 1u);
    EXPECT_EQ(scenario.adapters[0].serial, "VA000001");
    EXPECT_EQ(scenario.adapters[0].description, "Virtual JN5168 node");
    EXPECT_EQ(scenario.adapters[0].comPort, 3);
    EXPECT_EQ(scenario.node.chip, 0x07030008u);
    EXPECT_NE(scenario.node.loader, 0);
    EXPECT_TRUE(scenario.node.anyAddress);
    EXPECT_TRUE(scenario.library.comPortNumbers);
}

// One bad scenario text with the line, counted from 1, and the exact message that the parser must
// report for it.
struct Mistake {
    const char* text;
    int line;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Mistake.
// Without it, a failing case would be shown as the raw bytes of the struct instead of its scenario
// text.
void PrintTo(const Mistake& mistake, std::ostream* out) {
    *out << mistake.text;
}

class ScenarioMistakes : public ::testing::TestWithParam<Mistake> {};

TEST_P(ScenarioMistakes, NameTheLineAndTheProblem) {
    sim::Scenario scenario;
    sim::ScenarioError error;
    ASSERT_FALSE(sim::parseScenario(GetParam().text, scenario, error));
    EXPECT_EQ(error.line, GetParam().line);
    EXPECT_EQ(error.message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, ScenarioMistakes,
    ::testing::Values(
        Mistake{"# fine\nadaptr serial=A\n", 2, "unknown keyword \"adaptr\""},
        Mistake{"adapter serial=A serial=B\n", 1, "adapter: serial given twice"},
        Mistake{"adapter colour=red\n", 1, "adapter: unknown field \"colour\""},
        Mistake{"adapter com=COM7\n", 1,
                "adapter: com must be a number from 0 to 2147483647 (decimal, or hex after 0x), not \"COM7\""},
        Mistake{"adapter description=\"open\n", 1, "quote not closed"},
        Mistake{"adapter description=\"a\"b\n", 1, "a space must follow a quoted value"},
        Mistake{"adapter serial\n", 1, "adapter: serial needs a value"},
        Mistake{"node\nnode chip=1\n", 2, "node: given twice (first on line 1)"},
        Mistake{"node address=65536\n", 1,
                "node: address must be a number from 0 to 65535 (decimal, or hex after 0x), not \"65536\""},
        Mistake{"flash\n", 1, "flash: needs file=<path>"},
        Mistake{"fail status=3\n", 1, "fail: needs a function name first, as in fail FT_Open status=3"},
        Mistake{"fail FT_Nothing status=3\n", 1, "fail: \"FT_Nothing\" is not a function of the virtual adapter"},
        Mistake{"fail FT_Open\n", 1, "fail: needs status=<n>"},
        Mistake{"fault drop\n", 1, "fault: needs frame=<n> or request=<type>"},
        Mistake{"fault frame=1 request=C3 drop\n", 1, "fault: frame= and request= cannot be combined"},
        Mistake{"fault frame=1 occurrence=2 drop\n", 1, "fault: occurrence= goes with request="},
        Mistake{"fault frame=1\n", 1,
                "fault: needs an effect: drop, crc, late, status=, split=, raw= or short-write="},
        Mistake{"fault frame=0 drop\n", 1,
                "fault: frame must be a number from 1 to 4294967295 (decimal, or hex after 0x), not \"0\""},
        Mistake{"fault request=XYZ drop\n", 1, "fault: request must be a type in hex, like C3, not \"XYZ\""},
        Mistake{"fault frame=1 raw=00 status=1\n", 1, "fault: raw= and status= cannot be combined"},
        Mistake{"fault frame=1 raw=ABC\n", 1, "fault: raw must be hex bytes, two digits each, not \"ABC\""},
        Mistake{"fault frame=1 split=2,0\n", 1,
                "fault: split must be numbers of at least 1 separated by commas, not \"2,0\""},
        Mistake{"fault frame=1 drop=yes\n", 1, "fault: drop takes no value"},
        Mistake{"link rate=auto\n", 1, "link: unknown field \"rate\""},
        Mistake{"link block=fast\n", 1,
                "link: block must be a number from 0 to 10000000 (decimal, or hex after 0x), not \"fast\""},
        Mistake{"link\nlink block=5\n", 2, "link: given twice (first on line 1)"},
        Mistake{"link usb-frame=1000001\n", 1,
                "link: usb-frame must be a number from 0 to 1000000 (decimal, or hex after 0x), not \"1000001\""},
        Mistake{"node acks=odd\n", 1, "node: acks must be same or numbered"},
        Mistake{"library comport=none\n", 1, "library: comport must be supported or unsupported, not \"none\""},
        Mistake{"library comport=supported\nlibrary\n", 2, "library: given twice (first on line 1)"},
        Mistake{"node adapter=VA1 chip=1\nadapter serial=VA1\n", 1,
                "node: adapter=\"VA1\": no adapter line before this one has that serial"},
        Mistake{"adapter serial=VA1\nflash adapter=VA1 file=a\nflash adapter=VA1 file=b\n", 3,
                "flash: given twice (first on line 2)"},
        Mistake{"adapter serial=VA1\nfault adapter=VA2 frame=1 drop\n", 2,
                "fault: adapter=\"VA2\": no adapter line before this one has that serial"}));

// Lines for one adapter: its own node and flash file, its own faults; the
// scenario's node line stays the one of every other adapter.
TEST(Scenario, LinesForOneAdapter) {
    sim::Scenario scenario;
    sim::ScenarioError error;
    // The plain node and flash lines come last on purpose: they must neither count as repeats of
    // the per-adapter lines nor overwrite them.
    ASSERT_TRUE(sim::parseScenario("adapter serial=VA1\nadapter serial=VA2\n"
                                   "node adapter=VA2 chip=0x0F03000B\nflash adapter=VA1 file=one.bin\n"
                                   "fault adapter=VA2 request=C4 status=0xF6\nnode chip=5\nflash file=all.bin\n",
                                   scenario, error))
        << error.message;
    EXPECT_EQ(scenario.node.chip, 5u);
    EXPECT_EQ(scenario.flashFile, "all.bin");
    // Boards are listed in the order in which node or flash lines first name them, not in adapter
    // order, so VA2 comes before VA1.
    ASSERT_EQ(scenario.boards.size(), 2u);
    EXPECT_EQ(scenario.boards[0].serial, "VA2");
    EXPECT_TRUE(scenario.boards[0].hasNode);
    EXPECT_EQ(scenario.boards[0].node.chip, 0x0F03000Bu);
    // The general flash file is not copied into a board: VA2 has no flash line of its own, so its
    // entry stays empty although all.bin is set.
    EXPECT_EQ(scenario.boards[0].flashFile, "");
    EXPECT_EQ(scenario.boards[1].serial, "VA1");
    EXPECT_FALSE(scenario.boards[1].hasNode);
    EXPECT_EQ(scenario.boards[1].flashFile, "one.bin");
    ASSERT_EQ(scenario.faults.size(), 1u);
    // Faults for one adapter stay in the common list and carry its serial, rather than moving into
    // its board.
    EXPECT_EQ(scenario.faults[0].adapter, "VA2");
}

// The link model's USB frames: 1 ms unless the line says otherwise; and a
// node that numbers its acknowledgements.
TEST(Scenario, LinkTimingAndNumberedAcknowledgements) {
    // Times are in microseconds, so the default 1000 is 1 ms. The last case shows that an explicit
    // 0 is kept and not replaced by that default.
    struct Case {
        const char* text;
        double usbFrame;
        double blockTime;
        bool numbered;
    } cases[] = {
        {"link\n", 1000, 0, false},
        {"link usb-frame=125 block=250\nnode acks=numbered\n", 125, 250, true},
        {"link usb-frame=0\nnode acks=same\n", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new scenario for each case keeps values from the previous one, such as numbered
        // acknowledgements, from carrying over.
        sim::Scenario scenario;
        sim::ScenarioError error;
        ASSERT_TRUE(sim::parseScenario(c.text, scenario, error)) << error.line << ": " << error.message;
        // The link line alone switches the model on, even with no fields.
        EXPECT_TRUE(scenario.link.on);
        EXPECT_DOUBLE_EQ(scenario.link.usbFrame, c.usbFrame);
        EXPECT_DOUBLE_EQ(scenario.link.blockTime, c.blockTime);
        EXPECT_EQ(scenario.node.numberedAcks, c.numbered);
    }
}

TEST(Scenario, ErrorKeepsWhatCameBefore) {
    sim::Scenario scenario;
    sim::ScenarioError error;
    ASSERT_FALSE(sim::parseScenario("log file=/tmp/x.log\nadapter\nbogus\n", scenario, error));
    EXPECT_EQ(scenario.logFile, "/tmp/x.log");
    EXPECT_EQ(scenario.adapters.size(), 1u);
}

}  // namespace

namespace {

TEST(Scenario, NodeStateAndFaultsOfOneRun) {
    const std::string text =
        "adapter serial=VA1\n"
        "node adapter=VA1 state=\"/tmp/a b/node.state\"\n"
        "fault adapter=VA1 request=C3 drop count=all run=1\n";
    sim::Scenario scenario;
    sim::ScenarioError error;
    ASSERT_TRUE(sim::parseScenario(text, scenario, error)) << error.line << ": " << error.message;
    ASSERT_EQ(scenario.boards.size(), 1u);
    EXPECT_EQ(scenario.boards[0].node.stateFile, "/tmp/a b/node.state");
    // The state file belongs to VA1's own node; the general node must not pick it up.
    EXPECT_TRUE(scenario.node.stateFile.empty());
    ASSERT_EQ(scenario.faults.size(), 1u);
    EXPECT_EQ(scenario.faults[0].run, 1u);

    // Runs count from 1, so 0 is refused. The scenario still holds the first parse's results,
    // which is why only the return value and the error line are checked.
    EXPECT_FALSE(sim::parseScenario("fault request=C3 drop run=0\n", scenario, error));
    EXPECT_EQ(error.line, 1);
}

}  // namespace
