# CMake's Apple rules, corrected for a macOS build on a Linux host (read
# through CMAKE_USER_MAKE_RULES_OVERRIDE by macos.cmake).

# CMake turns rpath support on for Apple targets only when the host's
# sw_vers reports a macOS version; without it the libraries would be named
# by their build path instead of @rpath/....
set(CMAKE_SHARED_LIBRARY_RUNTIME_C_FLAG "-Wl,-rpath,")
set(CMAKE_SHARED_LIBRARY_RUNTIME_CXX_FLAG "-Wl,-rpath,")

# Apple's ranlib takes -no_warning_for_no_symbols -c; llvm-ranlib does not.
set(CMAKE_C_ARCHIVE_FINISH "<CMAKE_RANLIB> <TARGET>")
set(CMAKE_CXX_ARCHIVE_FINISH "<CMAKE_RANLIB> <TARGET>")
