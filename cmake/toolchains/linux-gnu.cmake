# The part of the ARM Linux toolchain files that both targets share. The
# including file sets GNU_TRIPLET (aarch64-linux-gnu, arm-linux-gnueabihf),
# CMAKE_SYSTEM_PROCESSOR, QEMU (the qemu user-mode program) and
# TOLVANE_DEBIAN_ARCHITECTURE (arm64, armhf) first.
#
# What it gives: Debian's cross compilers; the target's own libraries and
# packages only, from the cross toolchain's root /usr/${GNU_TRIPLET} and
# from Debian's multiarch folders of the target (/usr/lib/${GNU_TRIPLET},
# where `apt-get install libserialport-dev:arm64` puts its library), never
# the host's (Debian's host GoogleTest is never picked up); and qemu as the
# emulator through which CTest runs the built programs.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${GNU_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${GNU_TRIPLET}-g++ REQUIRED)

# "/" as a root reaches the multiarch folders: CMake searches
# /usr/lib/${GNU_TRIPLET} for the target's architecture there, and the
# host's /usr/lib/x86_64-linux-gnu is never among its paths.
set(CMAKE_FIND_ROOT_PATH /usr/${GNU_TRIPLET} /)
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
#
# The emulated programs load their libraries from the multiarch root "/"
# (libc6:arm64 and the rest, as on an ARM machine), not from the cross
# toolchain's /usr/${GNU_TRIPLET}: once any multiarch package of the target
# is installed, the host's ld.so.cache lists that architecture's libc.so.6,
# and the cross root's loader would take it, two builds of one C library in
# one process; every fork in such a process then hangs in the child.
find_program(QEMU_PROGRAM NAMES ${QEMU})
if(NOT QEMU_PROGRAM)
  set(QEMU_PROGRAM ${QEMU})  # the build works; the tests need qemu-user
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L /)
