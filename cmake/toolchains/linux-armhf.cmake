# Cross build for 32-bit ARM Linux, hard-float ARMv7 (Debian:
# g++-arm-linux-gnueabihf), tests run under qemu user-mode emulation
# (Debian: qemu-user). Used by the linux-armhf preset.
set(GNU_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
