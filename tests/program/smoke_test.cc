#include "harness.h"

// The default virtual adapter answers a chip report end to end.
TEST_F(ProgramTest, DefaultAdapterReportsItsNode) {
    const Outcome outcome = runDefault({"-d"});
    EXPECT_EQ(outcome.output, std::string(banner) + "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n");
    EXPECT_EQ(outcome.exitCode, 0);
    ASSERT_FALSE(outcome.log.framesToNode().empty());
    EXPECT_EQ(outcome.log.framesToNode().front().text, "05 00 00 00 C0 C5");
}
