// The D2XX library's argument types under the names its entry points use,
// declared here so that nothing of the vendor's headers is needed, and
// (through d2xx/values.h) its handle, status values and constants. The
// widths are the library's on every platform: DWORD, ULONG and LONG are 32
// bits also on 64-bit Linux, where a C `long` is 64.
//
// <windows.h> declares DWORD and friends too, so a file that needs it
// includes d2xx/values.h instead, never this.
#ifndef TOLVANE_D2XX_TYPES_H
#define TOLVANE_D2XX_TYPES_H

#include <cstdint>

#include "d2xx/values.h"

typedef std::uint32_t DWORD;
typedef std::uint32_t ULONG;
typedef std::int32_t LONG;
typedef std::uint16_t USHORT;
typedef std::uint8_t UCHAR;
typedef void* PVOID;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef UCHAR* PUCHAR;

#endif  // TOLVANE_D2XX_TYPES_H
