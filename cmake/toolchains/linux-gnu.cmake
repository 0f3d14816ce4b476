# The part of the ARM Linux toolchain files that both targets share. The
# including file sets GNU_TRIPLET (aarch64-linux-gnu, arm-linux-gnueabihf),
# CMAKE_SYSTEM_PROCESSOR and QEMU (the qemu user-mode program) first.
#
# What it gives: Debian's cross compilers, the target's own libraries and
# packages from /usr/${GNU_TRIPLET} only (Debian's host GoogleTest is never
# picked up), and qemu as the emulator through which CTest runs the built
# programs, with the target's libraries under -L.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${GNU_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${GNU_TRIPLET}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${GNU_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the target's own .pc files, never the host's: a library
# installed only for the host (libserialport, say) is not found for ARM.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${GNU_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# There is no binfmt registration to rely on: CTest starts each test
# program through qemu, and the test harness starts tolvane the same way
# (tests/CMakeLists.txt hands it this command).
find_program(QEMU_PROGRAM NAMES ${QEMU})
if(NOT QEMU_PROGRAM)
  set(QEMU_PROGRAM ${QEMU})  # the build works; the tests need qemu-user
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L /usr/${GNU_TRIPLET})
