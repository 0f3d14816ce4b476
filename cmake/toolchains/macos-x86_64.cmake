# Cross build for macOS on Intel (x86_64, macOS 11 or later) with zig:
# built, linked and checked here, never run. Used by the macos-x86_64
# preset.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZIG_TARGET x86_64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
