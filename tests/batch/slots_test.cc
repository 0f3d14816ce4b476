// The slot file read line by line: what it names, and each bad line
// refused with its number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/slots.h"

namespace {

// A USB port name as Linux gives them, enough for the reading: digits,
// a dash, dots.
bool portLike(const std::string& port) {
    // The dash is required so that a bare number such as "3" is no port, and the leading digit
    // turns away "A1" and "VA000001". "1-1.1#x" passes this line and fails on the next because of
    // its "#" and "x".
    if (port.empty() || port[0] < '0' || port[0] > '9' || port.find('-') == std::string::npos) return false;
    return port.find_first_not_of("0123456789-.") == std::string::npos;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs keep the order in which all() gives the slots, so comparing them checks the order as
// well as the names and ports.
Pairs pairsOf(const batch::Slots& slots) {
    Pairs pairs;
    for (const auto& slot : slots.all()) pairs.emplace_back(slot.name, slot.usbPort);
    return pairs;
}

}  // namespace

TEST(SlotFile, ReadsNamesAndPorts) {
    const struct {
        const char* title;
        std::string text;
        Pairs slots;
    } cases[] = {
        {"two slots", "A1 1-1.1\nA2 1-1.2\n", {{"A1", "1-1.1"}, {"A2", "1-1.2"}}},
        {"comments, blank lines, blanks around and between, CR LF, no last line end",
         "# the bench of line 3\n\n  A1\t 1-1.1   # left\r\n   # nothing\n\t\nA2 usb:1-1.2",
         {{"A1", "1-1.1"}, {"A2", "1-1.2"}}},
        {"a comment glued to a word is part of it", "A#1 1-1.1\n", {{"A#1", "1-1.1"}}},
        {"a slot named after its own port", "1-1.1 usb:1-1.1\n", {{"1-1.1", "1-1.1"}}},
        {"empty", "", {}},
        {"comments alone", "# none yet\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new Slots for each text, so that a name or port from an earlier case cannot count as
        // taken.
        batch::Slots slots;
        std::string problem;
        ASSERT_TRUE(slots.read(c.text, portLike, problem)) << problem;
        EXPECT_EQ(pairsOf(slots), c.slots);
    }
}

TEST(SlotFile, RefusesABadLineWithItsNumber) {
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {"A1 1-1.1\n\nA2\n", "line 3: \"A2\" is not a slot's NAME and USB-PORT"},
        {"A1 1-1.1 spare\n", "line 1: \"A1 1-1.1 spare\" is not a slot's NAME and USB-PORT"},
        {"# top\nA1 1-1.1\nA1 1-1.2\n", "line 3: slot A1 is named on line 2 already"},
        {"A1 1-1.1\nA2 usb:1-1.1\n", "line 2: USB port 1-1.1 is slot A1 on line 1 already"},
        {"A1 1-1.1#x\n", "line 1: \"1-1.1#x\" is no USB port name of this system (tolvane-batch -s lists them)"},
        {"1-1.1 A1\n", "line 1: \"A1\" is no USB port name of this system (tolvane-batch -s lists them)"},
        {"A1 usb:\n", "line 1: \"usb:\" is no USB port name of this system (tolvane-batch -s lists them)"},
        {"1-1.2 1-1.1\n", "line 1: slot name 1-1.2 reads as a USB port other than its own"},
        {"usb:1-1.2 1-1.1\n", "line 1: slot name usb:1-1.2 reads as a USB port other than its own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        batch::Slots slots;
        std::string problem;
        EXPECT_FALSE(slots.read(c.text, portLike, problem));
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(SlotFile, NamesAndPortsLookedUp) {
    batch::Slots slots;
    std::string problem;
    ASSERT_TRUE(slots.read("A1 1-1.1\nB7 1-1.4.2\n", portLike, problem)) << problem;
    EXPECT_EQ(slots.portOf("B7"), "1-1.4.2");
    // Names are matched with their case: "b7" does not find "B7", and an unknown name gives an
    // empty string.
    EXPECT_EQ(slots.portOf("b7"), "");
    EXPECT_EQ(slots.slotOf("1-1.1"), "A1");
    EXPECT_EQ(slots.slotOf("1-1.3"), "1-1.3");  // not in the file: its port
    // The "usb:" prefix is dropped from the result, and a word that portLike refuses, such as "3"
    // without a dash, gives an empty string.
    EXPECT_EQ(batch::usbPortNamed("usb:1-1.3", portLike), "1-1.3");
    EXPECT_EQ(batch::usbPortNamed("1-1.3", portLike), "1-1.3");
    EXPECT_EQ(batch::usbPortNamed("VA000001", portLike), "");
    EXPECT_EQ(batch::usbPortNamed("3", portLike), "");
}
