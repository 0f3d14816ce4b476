// The line's rules (line.h), which every system's Terminal follows: the
// D2XX arguments each call takes, and what a read-back means.
#include <gtest/gtest.h>

#include <string>

#include "d2xx/types.h"
#include "line.h"

using serial::Line;

// Refused arguments leave the line as it was; taken ones set their part.
TEST(SerialLine, TakesTheCallsArguments) {
    Line line;
    EXPECT_EQ(serial::setDataCharacteristics(line, FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_SPACE), FT_OK);
    EXPECT_EQ(serial::describe(line), "9600 baud 7S2, no flow control, DTR as found, RTS as found");
    const Line before = line;
    EXPECT_EQ(serial::setBaudRate(line, 0), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(serial::setDataCharacteristics(line, 6, FT_STOP_BITS_1, FT_PARITY_NONE), FT_INVALID_PARAMETER);
    EXPECT_EQ(serial::setDataCharacteristics(line, FT_BITS_8, 1, FT_PARITY_NONE), FT_INVALID_PARAMETER);
    EXPECT_EQ(serial::setDataCharacteristics(line, FT_BITS_8, FT_STOP_BITS_1, 5), FT_INVALID_PARAMETER);
    EXPECT_EQ(serial::setFlowControl(line, 0x0200), FT_NOT_SUPPORTED);
    EXPECT_EQ(serial::setFlowControl(line, 0x0400), FT_NOT_SUPPORTED);
    EXPECT_EQ(serial::setLatencyTimer(line, 1), FT_INVALID_PARAMETER);
    EXPECT_EQ(line, before);
    EXPECT_EQ(serial::setBaudRate(line, 1000000), FT_OK);
    EXPECT_EQ(serial::setFlowControl(line, FT_FLOW_RTS_CTS), FT_OK);
    serial::setModemLine(line, true, false);
    serial::setModemLine(line, false, true);
    EXPECT_EQ(serial::setLatencyTimer(line, 2), FT_OK);
    EXPECT_EQ(serial::describe(line), "1000000 baud 7S2, RTS/CTS, DTR off, RTS on, latency 2 ms");
}

// Only a rate more than 3 % off is a refusal; every other difference is
// said, and what the driver does not say (a rate of 0, modem lines as
// found, no latency) is no difference.
TEST(SerialLine, JudgesWhatWasReadBack) {
    Line wanted;
    wanted.baud = 115200;
    wanted.dataBits = 7;
    wanted.parity = serial::Parity::Even;
    wanted.dtr = serial::Level::On;
    const struct {
        void (*taken)(Line&);
        FT_STATUS status;
        const char* differences;
    } cases[] = {
        {[](Line&) {}, FT_OK, ""},
        {[](Line& l) { l.baud = 0; }, FT_OK, ""},
        {[](Line& l) { l.baud = 115385; }, FT_OK, "115385 baud for 115200"},
        {[](Line& l) { l.baud = 38400; }, FT_INVALID_BAUD_RATE, "38400 baud for 115200"},
        // A pseudo-terminal.
        {[](Line& l) {
             l.dataBits = 8;
             l.parity = serial::Parity::None;
         },
         FT_OK, "8 data bits for 7, parity none for even"},
        {[](Line& l) { l.dtr = serial::Level::AsFound; }, FT_OK, ""},
        {[](Line& l) { l.dtr = serial::Level::Off; }, FT_OK, "DTR off for on"},
        {[](Line& l) { l.flow = serial::Flow::RtsCts; }, FT_OK, "RTS/CTS for none"},
    };
    for (const auto& c : cases) {
        Line taken = wanted;
        c.taken(taken);
        SCOPED_TRACE(serial::describe(taken));
        std::string differences = "stale";
        EXPECT_EQ(serial::judge(wanted, taken, differences), c.status);
        EXPECT_EQ(differences, c.differences);
    }
}
