// The line a D2XX handle asks for, the same on every system: the rate, the
// character format, flow control, the modem lines and the latency. The
// D2XX calls' arguments are checked here, once for every system; each
// system's Terminal then applies a whole Line and reads back what its
// driver took (Terminal::setLine), and judge() says what that read-back
// means.
#ifndef TOLVANE_SERIAL_LINE_H
#define TOLVANE_SERIAL_LINE_H

#include <cstdint>
#include <string>

#include "d2xx/values.h"

namespace serial {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class Flow : std::uint8_t { None, RtsCts };
/// A modem line's level. AsFound until a call sets it: opening a port
/// leaves DTR and RTS as the driver has them. In a read-back, AsFound
/// means that the driver does not say.
enum class Level : std::uint8_t { AsFound, Off, On };

/// A Line as it is made is what a port just opened gets: 9600 baud 8N1,
/// no flow control, the modem lines and the latency as found.
struct Line {
    std::uint32_t baud = 9600;    // in a read-back, 0: the driver does not say
    std::uint8_t dataBits = 8;    // 7 or 8
    std::uint8_t stopBits = 1;    // 1 or 2
    Parity parity = Parity::None;
    Flow flow = Flow::None;
    Level dtr = Level::AsFound;
    Level rts = Level::AsFound;
    std::uint8_t latency = 0;     // ms, 2 to 255; 0: as the driver has it (or, read back, does not say)
};

bool operator==(const Line& a, const Line& b);
inline bool operator!=(const Line& a, const Line& b) { return !(a == b); }

// Each takes one D2XX call's arguments into `line`. Arguments that no
// system takes leave `line` as it was and answer the D2XX status for them.

/// FT_SetBaudRate: FT_INVALID_BAUD_RATE for 0.
FT_STATUS setBaudRate(Line& line, std::uint32_t baud);
/// FT_SetDataCharacteristics: 7 or 8 bits, FT_STOP_BITS_1 or _2, parity
/// none, odd, even, mark or space; FT_INVALID_PARAMETER for the rest.
FT_STATUS setDataCharacteristics(Line& line, std::uint8_t wordLength, std::uint8_t stopBits, std::uint8_t parity);
/// FT_SetFlowControl: none or RTS/CTS; FT_NOT_SUPPORTED for the rest
/// (DTR/DSR, XON/XOFF), which no serial driver here does as D2XX means.
FT_STATUS setFlowControl(Line& line, std::uint16_t flowControl);
/// FT_SetDtr, FT_ClrDtr (`dtr`), FT_SetRts, FT_ClrRts.
void setModemLine(Line& line, bool dtr, bool on);
/// FT_SetLatencyTimer: 2 to 255 ms; FT_INVALID_PARAMETER below.
FT_STATUS setLatencyTimer(Line& line, std::uint8_t milliseconds);

/// What a driver that was given `wanted` and reads back as `taken` did:
/// FT_INVALID_BAUD_RATE when the rate it took is more than 3 % off (a
/// line further off garbles what it carries), else FT_OK. Every setting
/// that it took otherwise, or not at all, is said in `differences`
/// ("8 data bits for 7, parity none for even"); empty when all came
/// through or the driver does not say. A pseudo-terminal keeps 8 data
/// bits and no parity whatever it is asked, and is no failure.
FT_STATUS judge(const Line& wanted, const Line& taken, std::string& differences);

/// The line in words: "115200 baud 8N1, RTS/CTS, DTR on, RTS as found,
/// latency 2 ms" (the latency only where it is set).
std::string describe(const Line& line);

}  // namespace serial

#endif  // TOLVANE_SERIAL_LINE_H
