# Packages of what cmake/install.cmake installs, made with CPack in a build
# folder: `cpack -G DEB` and `cpack -G TGZ` on Linux, `cpack -G ZIP` for
# Windows (`cpack` alone makes the platform's default set).
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR "The Tolvane developers")
set(CPACK_PACKAGE_CONTACT "The Tolvane developers <tolvane@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES /build/ /\\\\.git)

# The platform part of the archive names: linux-x86_64, linux-aarch64,
# windows-x64, windows-x86.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME windows-x64)
  else()
    set(CPACK_SYSTEM_NAME windows-x86)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
  set(CPACK_GENERATOR TGZ)
  if(CMAKE_SYSTEM_NAME STREQUAL Linux)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})

# The Debian package: tolvane_<version>_<architecture>.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# CPack puts the summary first; this is the text under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tolvane lists FTDI USB-serial adapters, reports the chip of a JN5161,
JN5164, JN5168, JN5169 or JN5179 node behind one, and writes a firmware
image to it through the node's loader; tolvane-batch writes one image to
many boards at once, a tolvane per board. It loads FTDI's D2XX library
(libftd2xx.so) at run time; that library is not part of this package.")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)

# Libraries that a program loads at run time (dlopen), which no binary's
# Depends line shows: each part adds its own with
#   set_property(GLOBAL APPEND PROPERTY TOLVANE_DEBIAN_LOADS "libfoo0 (>= 1.0)")
# for every architecture, native or cross.
get_property(loads GLOBAL PROPERTY TOLVANE_DEBIAN_LOADS)
if(NOT CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps reads the Depends line off every installed binary, the
  # program and any library installed beside it; CPack adds what is given
  # here to it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(loads)
    list(REMOVE_DUPLICATES loads)
    list(JOIN loads ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  endif()
else()
  # dpkg-shlibdeps knows only the host's packages, so a cross build names
  # its architecture and its Depends itself: the packages of the libraries
  # that the program needs (readelf -d), at the lowest versions that hold
  # the symbol versions it uses (readelf -V): GLIBC_2.34, CXXABI_1.3.9 of
  # GCC 5, and libgcc_s's unwinder (GCC_3.0; GCC_3.5 on 32-bit ARM). The
  # same as dpkg-shlibdeps gives the native build.
  # A part that installs a binary of its own adds its packages with
  #   set_property(GLOBAL APPEND PROPERTY TOLVANE_DEBIAN_DEPENDS "libfoo0 (>= 1.0)")
  # and may raise the C library's version with
  #   set_property(GLOBAL PROPERTY TOLVANE_DEBIAN_LIBC6 2.36)
  # before this file is included.
  get_property(libc6 GLOBAL PROPERTY TOLVANE_DEBIAN_LIBC6)
  if(NOT libc6)
    set(libc6 2.34)
  endif()
  set_property(GLOBAL APPEND PROPERTY TOLVANE_DEBIAN_DEPENDS "libc6 (>= ${libc6})" "libstdc++6 (>= 5)")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set_property(GLOBAL APPEND PROPERTY TOLVANE_DEBIAN_DEPENDS "libgcc-s1 (>= 3.5)")
  else()
    set_property(GLOBAL APPEND PROPERTY TOLVANE_DEBIAN_DEPENDS "libgcc-s1 (>= 3.0)")
  endif()
  get_property(depends GLOBAL PROPERTY TOLVANE_DEBIAN_DEPENDS)
  list(APPEND depends ${loads})
  list(REMOVE_DUPLICATES depends)
  list(SORT depends)
  list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  # Debian's names of the cross targets' architectures.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_CXX_COMPILER MATCHES "gnueabihf")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armel)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  endif()
endif()

include(CPack)
