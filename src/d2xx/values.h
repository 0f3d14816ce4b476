// The D2XX library's handle and status types, its status values, flags and
// constants, and its calling convention: the part of its declarations that
// <windows.h> does not make too, in the standard's fixed-width types, so
// that a file that needs <windows.h> can include this beside it. The
// argument types named as Win32's (DWORD, ULONG, UCHAR, ...) are in
// d2xx/types.h, which includes this; their widths are the same.
#ifndef TOLVANE_D2XX_VALUES_H
#define TOLVANE_D2XX_VALUES_H

#include <cstdint>

// The D2XX entry points use the stdcall convention on Windows, which only
// a 32-bit build can tell apart from the default.
#if defined(_WIN32)
#define D2XX_API __stdcall
#else
#define D2XX_API
#endif

typedef void* FT_HANDLE;
typedef std::uint32_t FT_STATUS;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_NOT_SUPPORTED = 17,
};

enum : std::uint32_t {
    FT_OPEN_BY_SERIAL_NUMBER = 1,
    FT_OPEN_BY_DESCRIPTION = 2,
    FT_OPEN_BY_LOCATION = 4,
    FT_LIST_ALL = 0x20000000,
    FT_LIST_BY_INDEX = 0x40000000,
    FT_LIST_NUMBER_ONLY = 0x80000000,
};

enum : std::uint8_t {
    FT_BITS_7 = 7,
    FT_BITS_8 = 8,
    FT_STOP_BITS_1 = 0,
    FT_STOP_BITS_2 = 2,
    FT_PARITY_NONE = 0,
    FT_PARITY_ODD = 1,
    FT_PARITY_EVEN = 2,
    FT_PARITY_MARK = 3,
    FT_PARITY_SPACE = 4,
    FT_BITMODE_RESET = 0,
};

enum : std::uint16_t {
    FT_FLOW_NONE = 0x0000,
    FT_FLOW_RTS_CTS = 0x0100,
};

enum : std::uint32_t {
    FT_PURGE_RX = 1,
    FT_PURGE_TX = 2,
};

#endif  // TOLVANE_D2XX_VALUES_H
