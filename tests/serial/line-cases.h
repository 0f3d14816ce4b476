// The line settings' cases, one table for every leg: library_test.cc runs
// them on a pseudo-terminal, line-probe.cc (for wine-com.sh) under Wine
// through a COM port. Each case opens a port, makes its D2XX calls, each
// with the status it must answer, and names the line that the terminal
// behind the port then shows, as stty words: the rate, then cstopb,
// parodd, cmspar, crtscts, each with '-' where it is off. A pseudo-terminal
// keeps 8 data bits and no parity bit whatever it is asked (the kernel's
// pty driver), so of the character format the stop bits and the parity's
// sense show.
#ifndef TOLVANE_TESTS_SERIAL_LINE_CASES_H
#define TOLVANE_TESTS_SERIAL_LINE_CASES_H

#include <string>
#include <vector>

#include "d2xx/types.h"

namespace linecases {

enum class Call { BaudRate, Divisor, DataCharacteristics, FlowControl, SetDtr, ClrDtr, SetRts, ClrRts, LatencyTimer };

struct Step {
    Call call;
    unsigned int a, b, c;  // the call's arguments, in order
    FT_STATUS status;
};

/// What the terminal layer must pass on for the line to show
/// (terminal-layer.h); where it does not, only the statuses count, and a
/// rate without B constant is refused.
enum class Needs { Nothing, HighRates, CustomRates, StickParity };

struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* line;
    Needs needs;
};

const char* const asOpened = "9600 -cstopb -parodd -cmspar -crtscts";

inline const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"opened", {}, asOpened, Needs::Nothing},
        {"divisor-3", {{Call::Divisor, 3, 0, 0, FT_OK}}, "1000000 -cstopb -parodd -cmspar -crtscts", Needs::HighRates},
        {"115200", {{Call::BaudRate, 115200, 0, 0, FT_OK}}, "115200 -cstopb -parodd -cmspar -crtscts", Needs::Nothing},
        {"rate-0",
         {{Call::BaudRate, 115200, 0, 0, FT_OK}, {Call::BaudRate, 0, 0, 0, FT_INVALID_BAUD_RATE}},
         "115200 -cstopb -parodd -cmspar -crtscts",
         Needs::Nothing},
        // 3,000,000 / 26 is 115,385 baud: no B constant.
        {"divisor-26", {{Call::Divisor, 26, 0, 0, FT_OK}}, "115385 -cstopb -parodd -cmspar -crtscts", Needs::CustomRates},
        {"7E2", {{Call::DataCharacteristics, FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_EVEN, FT_OK}},
         "9600 cstopb -parodd -cmspar -crtscts", Needs::Nothing},
        {"8O1", {{Call::DataCharacteristics, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_ODD, FT_OK}},
         "9600 -cstopb parodd -cmspar -crtscts", Needs::Nothing},
        // Refused: nothing changes.
        {"formats-refused",
         {{Call::DataCharacteristics, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_ODD, FT_OK},
          {Call::DataCharacteristics, 5, FT_STOP_BITS_2, FT_PARITY_NONE, FT_INVALID_PARAMETER},
          {Call::DataCharacteristics, FT_BITS_8, 1, FT_PARITY_NONE, FT_INVALID_PARAMETER},
          {Call::DataCharacteristics, FT_BITS_8, FT_STOP_BITS_2, 9, FT_INVALID_PARAMETER}},
         "9600 -cstopb parodd -cmspar -crtscts",
         Needs::Nothing},
        // Mark and space are the parity's sense with CMSPAR; a later odd or
        // even takes CMSPAR off again.
        {"mark", {{Call::DataCharacteristics, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_MARK, FT_OK}},
         "9600 -cstopb parodd cmspar -crtscts", Needs::StickParity},
        {"space", {{Call::DataCharacteristics, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_SPACE, FT_OK}},
         "9600 -cstopb -parodd cmspar -crtscts", Needs::StickParity},
        {"mark-then-even",
         {{Call::DataCharacteristics, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_MARK, FT_OK},
          {Call::DataCharacteristics, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_EVEN, FT_OK}},
         asOpened,
         Needs::Nothing},
        {"rtscts", {{Call::FlowControl, FT_FLOW_RTS_CTS, 0x11, 0x13, FT_OK}}, "9600 -cstopb -parodd -cmspar crtscts",
         Needs::Nothing},
        {"rtscts-then-none",
         {{Call::FlowControl, FT_FLOW_RTS_CTS, 0x11, 0x13, FT_OK}, {Call::FlowControl, FT_FLOW_NONE, 0x11, 0x13, FT_OK}},
         asOpened,
         Needs::Nothing},
        // DTR/DSR.
        {"flow-refused", {{Call::FlowControl, 0x0200, 0x11, 0x13, FT_NOT_SUPPORTED}}, asOpened, Needs::Nothing},
        // A pseudo-terminal has no modem lines: nothing to set, no failure.
        {"modem-lines",
         {{Call::SetDtr, 0, 0, 0, FT_OK},
          {Call::ClrDtr, 0, 0, 0, FT_OK},
          {Call::SetRts, 0, 0, 0, FT_OK},
          {Call::ClrRts, 0, 0, 0, FT_OK}},
         asOpened,
         Needs::Nothing},
        // No ftdi_sio latency timer behind a pseudo-terminal or a COM port.
        {"latency",
         {{Call::LatencyTimer, 2, 0, 0, FT_NOT_SUPPORTED}, {Call::LatencyTimer, 1, 0, 0, FT_INVALID_PARAMETER}},
         asOpened,
         Needs::Nothing},
        // Every setting at once, and a refused one after it.
        {"all",
         {{Call::BaudRate, 115200, 0, 0, FT_OK},
          {Call::DataCharacteristics, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_ODD, FT_OK},
          {Call::FlowControl, FT_FLOW_RTS_CTS, 0x11, 0x13, FT_OK},
          {Call::BaudRate, 0, 0, 0, FT_INVALID_BAUD_RATE}},
         "115200 cstopb parodd -cmspar crtscts",
         Needs::Nothing},
    };
    return all;
}

inline const Case* find(const std::string& name) {
    for (const Case& c : cases())
        if (name == c.name) return &c;
    return nullptr;
}

/// Makes one step's call through `d2xx`, whose members are the D2XX entry
/// points by their names.
template <typename Entries>
FT_STATUS run(const Entries& d2xx, FT_HANDLE handle, const Step& step) {
    switch (step.call) {
    case Call::BaudRate: return d2xx.FT_SetBaudRate(handle, step.a);
    case Call::Divisor: return d2xx.FT_SetDivisor(handle, static_cast<USHORT>(step.a));
    case Call::DataCharacteristics:
        return d2xx.FT_SetDataCharacteristics(handle, static_cast<UCHAR>(step.a), static_cast<UCHAR>(step.b),
                                              static_cast<UCHAR>(step.c));
    case Call::FlowControl:
        return d2xx.FT_SetFlowControl(handle, static_cast<USHORT>(step.a), static_cast<UCHAR>(step.b),
                                      static_cast<UCHAR>(step.c));
    case Call::SetDtr: return d2xx.FT_SetDtr(handle);
    case Call::ClrDtr: return d2xx.FT_ClrDtr(handle);
    case Call::SetRts: return d2xx.FT_SetRts(handle);
    case Call::ClrRts: return d2xx.FT_ClrRts(handle);
    case Call::LatencyTimer: return d2xx.FT_SetLatencyTimer(handle, static_cast<UCHAR>(step.a));
    }
    return FT_NOT_SUPPORTED;
}

}  // namespace linecases

#endif  // TOLVANE_TESTS_SERIAL_LINE_CASES_H
