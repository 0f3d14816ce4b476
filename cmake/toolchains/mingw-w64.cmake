# The part of the MinGW-w64 toolchain files that both Windows targets share.
# The including file sets MINGW_TRIPLET (x86_64-w64-mingw32, i686-w64-mingw32)
# and CMAKE_SYSTEM_PROCESSOR first.
#
# What it gives: Debian's MinGW-w64 cross compilers, the target's own
# libraries and packages only (Debian's host GoogleTest is never picked up),
# the C and C++ runtimes linked statically into every program and DLL (they
# run on a bare Windows, with no MinGW DLLs beside them), and Wine as the
# emulator through which CTest runs the built programs.
set(CMAKE_SYSTEM_NAME Windows)

# The compilers with the POSIX thread model where there is a choice (Debian
# has both): GoogleTest needs std::mutex, which GCC 12's win32 model lacks.
# Its winpthread is linked in statically like the rest of the runtime.
find_program(CMAKE_C_COMPILER NAMES ${MINGW_TRIPLET}-gcc-posix ${MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLET}-g++-posix ${MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# wine-run.sh keeps a Wine prefix of its own in the build folder, made on
# first use; a WINEPREFIX in the environment wins.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
