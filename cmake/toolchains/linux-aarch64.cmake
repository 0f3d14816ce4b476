# Cross build for 64-bit ARM Linux (Debian: g++-aarch64-linux-gnu), tests
# run under qemu user-mode emulation (Debian: qemu-user) on the target's
# multiarch libraries (libstdc++6:arm64; libserialport-dev:arm64 for the
# serial-port library). Used by the linux-aarch64 preset.
set(GNU_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QEMU qemu-aarch64)
set(TOLVANE_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
