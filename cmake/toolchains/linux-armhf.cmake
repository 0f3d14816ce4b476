# Cross build for 32-bit ARM Linux, hard-float ARMv7 (Debian:
# g++-arm-linux-gnueabihf), tests run under qemu user-mode emulation
# (Debian: qemu-user) on the target's multiarch libraries
# (libstdc++6:armhf; libserialport-dev:armhf for the serial-port library).
# Used by the linux-armhf preset.
set(GNU_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QEMU qemu-arm)
set(TOLVANE_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
