# Cross build for 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686),
# where the D2XX entry points' stdcall convention differs from the default.
# Tests run under 32-bit Wine (Debian: wine32:i386). Used by the windows-x86
# preset.
set(MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
