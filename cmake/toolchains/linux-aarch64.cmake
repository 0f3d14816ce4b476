# Cross build for 64-bit ARM Linux (Debian: g++-aarch64-linux-gnu), tests
# run under qemu user-mode emulation (Debian: qemu-user). Used by the
# linux-aarch64 preset.
set(GNU_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
