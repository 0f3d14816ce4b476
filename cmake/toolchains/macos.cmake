# The part of the macOS toolchain files that both targets share: a cross
# build on Linux with zig's C and C++ compilers, which bring macOS's C
# library headers, a libSystem stub and libc++ of their own (no SDK). The
# including file sets CMAKE_SYSTEM_PROCESSOR (x86_64, arm64) and ZIG_TARGET
# (x86_64-macos.11.0, aarch64-macos.11.0) first.
#
# What it gives: zig as the compiler (scripts/setup.sh --platforms installs
# the pinned build; TOLVANE_ZIG names another), Debian's LLVM 14 tools for
# ar, ranlib, strip and install_name_tool (Debian: llvm-14), a target root
# in the build folder that holds only what the build may link (the .tbd
# stubs of libserialport, IOKit and CoreFoundation, and libserialport's
# header), never the host's libraries; and
# CMake's Apple rules corrected where they assume a Mac host
# (macos-rules.cmake). Nothing built here runs on Linux: no emulator.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.0)  # macOS 11, as ZIG_TARGET says
set(CMAKE_OSX_SYSROOT "" CACHE PATH "No SDK: zig brings the system's headers and stubs")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "Set by the zig target instead")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "One architecture a build, the zig target's")

# The compiler checks run in projects of their own, which read this file
# again: zig's path and cache folder travel with them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVANE_ZIG TOLVANE_ZIG_CACHE)
# The zig build that scripts/setup.sh installs: its version and the npm
# package's integrity, pinned in macos/zig.txt.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/macos/zig.txt TOLVANE_ZIG_VERSION REGEX "^version=")
string(REPLACE "version=" "" TOLVANE_ZIG_VERSION "${TOLVANE_ZIG_VERSION}")
if(NOT TOLVANE_ZIG)
  find_program(TOLVANE_ZIG NAMES zig
    HINTS "$ENV{TOLVANE_ZIG_DIR}" "$ENV{HOME}/.cache/tolvane/zig-${TOLVANE_ZIG_VERSION}"
    DOC "zig ${TOLVANE_ZIG_VERSION} (scripts/setup.sh --platforms installs it)"
    REQUIRED)
endif()
if(NOT TOLVANE_ZIG_CACHE)
  # zig keeps what it builds in ~/.cache/zig by default: here, per build.
  set(TOLVANE_ZIG_CACHE ${CMAKE_BINARY_DIR}/zig-cache)
endif()
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc.sh ${TOLVANE_ZIG} ${TOLVANE_ZIG_CACHE} cc ${ZIG_TARGET})
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc.sh ${TOLVANE_ZIG} ${TOLVANE_ZIG_CACHE} c++ ${ZIG_TARGET})

foreach(tool ar ranlib strip install-name-tool nm objdump)
  string(TOUPPER ${tool} name)
  string(REPLACE "-" "_" name ${name})
  find_program(LLVM_${name} NAMES llvm-${tool}-14 llvm-${tool} REQUIRED)
endforeach()
set(CMAKE_AR ${LLVM_AR} CACHE FILEPATH "")
set(CMAKE_RANLIB ${LLVM_RANLIB} CACHE FILEPATH "")
set(CMAKE_STRIP ${LLVM_STRIP} CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL ${LLVM_INSTALL_NAME_TOOL} CACHE FILEPATH "")
set(CMAKE_NM ${LLVM_NM} CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${LLVM_OBJDUMP} CACHE FILEPATH "")

set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/macos-rules.cmake)

# The target root: libserialport's .tbd stub (the calls the serial-port
# library makes, for both architectures) and its header, which is the same
# on every system (Debian: libserialport-dev). pkg-config finds nothing.
set(TOLVANE_MACOS_ROOT ${CMAKE_BINARY_DIR}/macos-root)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/macos/libserialport.tbd DESTINATION ${TOLVANE_MACOS_ROOT}/lib)
if(EXISTS /usr/include/libserialport.h)
  file(COPY /usr/include/libserialport.h DESTINATION ${TOLVANE_MACOS_ROOT}/include)
endif()
# The link stubs of the two frameworks that the USB device listing links
# (IOKit, CoreFoundation), where -framework finds them.
foreach(framework IOKit CoreFoundation)
  file(COPY ${CMAKE_CURRENT_LIST_DIR}/macos/${framework}.tbd
       DESTINATION ${TOLVANE_MACOS_ROOT}/Frameworks/${framework}.framework)
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-F${TOLVANE_MACOS_ROOT}/Frameworks")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-F${TOLVANE_MACOS_ROOT}/Frameworks")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-F${TOLVANE_MACOS_ROOT}/Frameworks")
set(CMAKE_FIND_ROOT_PATH ${TOLVANE_MACOS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${TOLVANE_MACOS_ROOT}/lib/pkgconfig)
