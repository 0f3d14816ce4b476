/*
 * Keeps the rules for a line's settings as plain data, touching no device. The setters check D2XX
 * values and write them into a Line, which the entry points do through Terminal::changeLine. judge
 * then compares a wanted line with the one taken, and describe puts a line into words. Zero for
 * baud or latency, and Level::AsFound, stand for a value not known or not asked for.
 */
#include "line.h"

#include "resolve.h"

namespace serial {

namespace {

const char* parityName(Parity parity) {
    switch (parity) {
    case Parity::None: return "none";
    case Parity::Odd: return "odd";
    case Parity::Even: return "even";
    case Parity::Mark: return "mark";
    case Parity::Space: return "space";
    }
    return "?";
}

const char* levelName(Level level) {
    switch (level) {
    case Level::AsFound: return "as found";
    case Level::Off: return "off";
    case Level::On: return "on";
    }
    return "?";
}

}  // namespace

// A field added to Line must be compared here too, or lines that differ only in it count as equal.
bool operator==(const Line& a, const Line& b) {
    return a.baud == b.baud && a.dataBits == b.dataBits && a.stopBits == b.stopBits && a.parity == b.parity &&
           a.flow == b.flow && a.dtr == b.dtr && a.rts == b.rts && a.latency == b.latency;
}

// Zero is refused because judge and describe read it as an unknown rate.
FT_STATUS setBaudRate(Line& line, std::uint32_t baud) {
    if (baud == 0) return FT_INVALID_BAUD_RATE;
    line.baud = baud;
    return FT_OK;
}

// All three values are checked before the first is written, so a refused call leaves the line
// unchanged.
FT_STATUS setDataCharacteristics(Line& line, std::uint8_t wordLength, std::uint8_t stopBits, std::uint8_t parity) {
    if (wordLength != FT_BITS_7 && wordLength != FT_BITS_8) return FT_INVALID_PARAMETER;
    if (stopBits != FT_STOP_BITS_1 && stopBits != FT_STOP_BITS_2) return FT_INVALID_PARAMETER;
    // This bound also keeps the cast below within Parity and describe's index within its five
    // letters.
    if (parity > FT_PARITY_SPACE) return FT_INVALID_PARAMETER;
    line.dataBits = wordLength;
    line.stopBits = stopBits == FT_STOP_BITS_2 ? 2 : 1;
    // D2XX numbers the parities none, odd, even, mark, space from 0.
    line.parity = static_cast<Parity>(parity);
    return FT_OK;
}

FT_STATUS setFlowControl(Line& line, std::uint16_t flowControl) {
    if (flowControl == FT_FLOW_NONE)
        line.flow = Flow::None;
    else if (flowControl == FT_FLOW_RTS_CTS)
        line.flow = Flow::RtsCts;
    else
        return FT_NOT_SUPPORTED;
    return FT_OK;
}

// A level set here cannot return to AsFound through this function.
void setModemLine(Line& line, bool dtr, bool on) {
    (dtr ? line.dtr : line.rts) = on ? Level::On : Level::Off;
}

FT_STATUS setLatencyTimer(Line& line, std::uint8_t milliseconds) {
    if (milliseconds < 2) return FT_INVALID_PARAMETER;
    line.latency = milliseconds;
    return FT_OK;
}

// Lists each mismatch in `differences`, but only the rate decides the status: 8 data bits wanted
// and 7 taken gives "7 data bits for 8" and still FT_OK.
FT_STATUS judge(const Line& wanted, const Line& taken, std::string& differences) {
    differences.clear();
    const auto differs = [&](const std::string& got, const std::string& asked) {
        differences += (differences.empty() ? "" : ", ") + got + " for " + asked;
    };
    // An inexact rate is listed even when rateTaken accepts it below.
    if (taken.baud != 0 && taken.baud != wanted.baud)
        differs(std::to_string(taken.baud) + " baud", std::to_string(wanted.baud));
    if (taken.dataBits != wanted.dataBits)
        differs(std::to_string(taken.dataBits) + " data bits", std::to_string(wanted.dataBits));
    if (taken.stopBits != wanted.stopBits)
        differs(std::to_string(taken.stopBits) + " stop bits", std::to_string(wanted.stopBits));
    if (taken.parity != wanted.parity)
        differs(std::string("parity ") + parityName(taken.parity), parityName(wanted.parity));
    if (taken.flow != wanted.flow)
        differs(taken.flow == Flow::RtsCts ? "RTS/CTS" : "no flow control",
                wanted.flow == Flow::RtsCts ? "RTS/CTS" : "none");
    // A level is compared only when both sides state one; AsFound on either side is no mismatch.
    if (taken.dtr != Level::AsFound && wanted.dtr != Level::AsFound && taken.dtr != wanted.dtr)
        differs(std::string("DTR ") + levelName(taken.dtr), levelName(wanted.dtr));
    if (taken.rts != Level::AsFound && wanted.rts != Level::AsFound && taken.rts != wanted.rts)
        differs(std::string("RTS ") + levelName(taken.rts), levelName(wanted.rts));
    if (taken.latency != 0 && wanted.latency != 0 && taken.latency != wanted.latency)
        differs("latency " + std::to_string(taken.latency) + " ms", std::to_string(wanted.latency));
    // A driver that does not say its rate is taken at its word.
    return taken.baud == 0 || rateTaken(wanted.baud, taken.baud) ? FT_OK : FT_INVALID_BAUD_RATE;
}

// For example, 9600 baud, 8 data bits, no parity, 1 stop bit, DTR on and the rest unset gives
// "9600 baud 8N1, no flow control, DTR on, RTS as found".
std::string describe(const Line& line) {
    // Indexed by Parity's numeric value, so the letters must keep the enumerators' order.
    const char parity[] = {'N', 'O', 'E', 'M', 'S'};
    std::string text = (line.baud != 0 ? std::to_string(line.baud) : std::string("?")) + " baud " +
                       std::to_string(line.dataBits) + parity[static_cast<int>(line.parity)] +
                       std::to_string(line.stopBits) + ", " +
                       (line.flow == Flow::RtsCts ? "RTS/CTS" : "no flow control") + ", DTR " + levelName(line.dtr) +
                       ", RTS " + levelName(line.rts);
    if (line.latency != 0) text += ", latency " + std::to_string(line.latency) + " ms";
    return text;
}

}  // namespace serial
