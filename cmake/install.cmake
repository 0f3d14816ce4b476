# What `cmake --install` puts in place, and so what the packages hold: the
# program and tolvane-batch beside it, their man pages and bash
# completions, the README, the pages of doc/ that it links, and the licence.
# Only these rules install anything: the virtual adapter, its variants, the
# test programs and GoogleTest never do, also when the tests are built.
#
# The target property TOLVANE_INSTALLED_FILES of tolvane lists every file
# installed, relative to the prefix; the test install-contents checks that
# exactly these arrive. A part that installs a file of its own adds it:
#   set_property(TARGET tolvane APPEND PROPERTY TOLVANE_INSTALLED_FILES lib/tolvane/libfoo.so)
include(GNUInstallDirs)

# The README's pages, installed in doc/ beside it so that its links hold.
set(doc_pages doc/hardware.md doc/troubleshooting.md doc/link-limits.md
  doc/performance.md doc/building.md doc/batch.md)

if(WIN32)
  # A Windows folder (or zip): tolvane.exe with its texts beside it, and
  # tolvane-batch.exe beside it, where it looks for tolvane.exe.
  install(TARGETS tolvane RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  install(FILES ${doc_pages} DESTINATION doc)
  set_property(TARGET tolvane PROPERTY TOLVANE_INSTALLED_FILES tolvane.exe README.md LICENSE ${doc_pages})
  if(TARGET tolvane-batch)
    install(TARGETS tolvane-batch RUNTIME DESTINATION .)
    set_property(TARGET tolvane APPEND PROPERTY TOLVANE_INSTALLED_FILES tolvane-batch.exe)
  endif()
  return()
endif()

install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvane)
install(FILES ${doc_pages} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvane/doc)
list(TRANSFORM doc_pages PREPEND ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvane/ OUTPUT_VARIABLE installed_doc_pages)
install(FILES doc/tolvane.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
  RENAME tolvane)
set_property(TARGET tolvane PROPERTY TOLVANE_INSTALLED_FILES
  ${CMAKE_INSTALL_BINDIR}/tolvane
  ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvane/README.md
  ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvane/LICENSE
  ${installed_doc_pages}
  ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions/tolvane)

# On Linux, the udev rule that gives FTDI adapters (USB device and serial
# port) to the group plugdev and to the user at the seat: in lib/udev/rules.d
# under the prefix (/usr/lib/udev/rules.d from the Debian package).
if(CMAKE_SYSTEM_NAME STREQUAL Linux)
  install(FILES packaging/udev/70-tolvane-ftdi.rules DESTINATION lib/udev/rules.d)
  set_property(TARGET tolvane APPEND PROPERTY TOLVANE_INSTALLED_FILES lib/udev/rules.d/70-tolvane-ftdi.rules)
endif()

# tolvane-batch beside tolvane, where it looks for it, with its completion.
if(TARGET tolvane-batch)
  install(TARGETS tolvane-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/tolvane-batch.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    RENAME tolvane-batch)
  set_property(TARGET tolvane APPEND PROPERTY TOLVANE_INSTALLED_FILES
    ${CMAKE_INSTALL_BINDIR}/tolvane-batch
    ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions/tolvane-batch)
endif()

# The man page, from its scdoc source, when scdoc is there; gzipped where
# gzip is there, as man pages are on Linux.
find_program(SCDOC scdoc)
find_program(GZIP gzip)
if(SCDOC)
  set(man_pages tolvane)
  if(TARGET tolvane-batch)
    list(APPEND man_pages tolvane-batch)
  endif()
  set(man_files)
  foreach(page IN LISTS man_pages)
    set(MAN_PAGE ${CMAKE_BINARY_DIR}/man/${page}.1)
    if(GZIP)
      set(MAN_PAGE_FILE ${MAN_PAGE}.gz)
    else()
      set(MAN_PAGE_FILE ${MAN_PAGE})
    endif()
    add_custom_command(OUTPUT ${MAN_PAGE_FILE}
      COMMAND ${CMAKE_COMMAND} -DSCDOC=${SCDOC} -DGZIP=${GZIP}
              -DSOURCE=${CMAKE_SOURCE_DIR}/doc/${page}.1.scd -DPAGE=${MAN_PAGE}
              -P ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
      DEPENDS ${CMAKE_SOURCE_DIR}/doc/${page}.1.scd ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
      COMMENT "Making the man page ${page}(1)"
      VERBATIM)
    list(APPEND man_files ${MAN_PAGE_FILE})
    install(FILES ${MAN_PAGE_FILE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    get_filename_component(name ${MAN_PAGE_FILE} NAME)
    set_property(TARGET tolvane APPEND PROPERTY TOLVANE_INSTALLED_FILES ${CMAKE_INSTALL_MANDIR}/man1/${name})
  endforeach()
  add_custom_target(man_page ALL DEPENDS ${man_files})
else()
  message(STATUS "scdoc not found: no man page (Debian: apt-get install scdoc)")
endif()
