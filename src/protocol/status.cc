// The message of every result code.
#include "protocol/tolvane.h"

const char* statusText(Tolvane::STATUS code) {
    // The host's range 0xF0 to 0xFD, by distance from 0xF0.
    static const char* const hostMessages[] = {
        "not supported device",          // 0xF0
        "other device binaries (.bin)",  // 0xF1
        "file open error",               // 0xF2
        "file read error",               // 0xF3
        "transmit error",                // 0xF4
        "receive failed",                // 0xF5
        "unknown error",                 // 0xF6
        "unknown error",                 // 0xF7
        "unknown error",                 // 0xF8
        "unknown error",                 // 0xF9
        "invalid argument",              // 0xFA
        "required bootloader",           // 0xFB
        "CRC error",                     // 0xFC
        "SDK error",                     // 0xFD
    };
    if (code == Tolvane::SUCCESS) return "Success";
    if (code >= 0xF0 && code <= 0xFD) return hostMessages[code - 0xF0];
    if (code == Tolvane::INTERRUPTED) return "interrupted";
    return "unknown error";
}
