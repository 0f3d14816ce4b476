# Cross build for macOS on Apple silicon (arm64, macOS 11 or later) with
# zig: built, linked and ad-hoc signed here, never run. Used by the
# macos-arm64 preset.
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(ZIG_TARGET aarch64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
