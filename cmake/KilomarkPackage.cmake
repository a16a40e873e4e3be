# Installing, and the two Debian packages that `cpack` makes of a Release build
# (scripts/package):
#   kilomark       (component door) the program, its manual page, the example doors under
#                  the names they are installed as, their sample files, README (with the
#                  host recipes) under share/doc/kilomark;
#   libvextra-dev  (component framework) the headers, the static libraries, the CMake
#                  package and vextra.pc (VextraInstall.cmake), the example doors' sources.

# The maintainer named in the packages: a real address, from Debian's own settings of the
# one who builds them (DEBFULLNAME, DEBEMAIL), else from git's.
if(NOT DEFINED CACHE{KILOMARK_MAINTAINER})
  set(maintainer "")
  if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
    set(name "$ENV{DEBFULLNAME}")
    if(name STREQUAL "")
      set(name "Kilomark developers")
    endif()
    set(maintainer "${name} <$ENV{DEBEMAIL}>")
  else()
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} config user.name WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND ${GIT_EXECUTABLE} config user.email WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(name AND email)
        set(maintainer "${name} <${email}>")
      else()
        # A clone without a git identity of its own (a fresh CI machine): the author of the
        # commit it was built from.
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%an <%ae>"
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
          OUTPUT_VARIABLE maintainer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      endif()
    endif()
  endif()
  set(KILOMARK_MAINTAINER "${maintainer}" CACHE STRING "The packages' maintainer: Name <address>")
endif()

set(KILOMARK_DEB_VERSION ${PROJECT_VERSION}-1)
set(doc_door ${CMAKE_INSTALL_DATAROOTDIR}/doc/kilomark)
set(doc_framework ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvextra-dev)

# What Debian wants of every package's documentation: the copyright file and the changelog,
# compressed without a time stamp; and the manual page compressed.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/man/kilomark.1.in ${PROJECT_BINARY_DIR}/kilomark.1 @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.Debian.gz ${PROJECT_BINARY_DIR}/kilomark.1.gz
  COMMAND gzip -9nkf changelog.Debian kilomark.1
  DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian ${PROJECT_BINARY_DIR}/kilomark.1
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
add_custom_target(kilomark_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian.gz ${PROJECT_BINARY_DIR}/kilomark.1.gz)

install(TARGETS kilomark prompt_door bulletins RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT door)
install(FILES ${PROJECT_BINARY_DIR}/kilomark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT door)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_door} COMPONENT door)
install(FILES ${PROJECT_SOURCE_DIR}/demo/KILOMARK.CFG DESTINATION ${doc_door}/examples/kilomark COMPONENT door)
install(FILES ${PROJECT_SOURCE_DIR}/examples/prompt_door/PROMPT.CFG
  DESTINATION ${doc_door}/examples/vextra-prompt-door COMPONENT door)
install(FILES ${PROJECT_SOURCE_DIR}/examples/bulletins/BULLETIN.CFG ${PROJECT_SOURCE_DIR}/examples/bulletins/BLTHELP
  DESTINATION ${doc_door}/examples/vextra-bulletins COMPONENT door)

include(${PROJECT_SOURCE_DIR}/cmake/VextraInstall.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/examples/README.md ${PROJECT_SOURCE_DIR}/ARCHITECTURE.md
  DESTINATION ${doc_framework} COMPONENT framework)
install(FILES ${PROJECT_SOURCE_DIR}/examples/prompt_door/prompt_door.cpp
  DESTINATION ${doc_framework}/examples/prompt_door COMPONENT framework)
install(FILES ${PROJECT_SOURCE_DIR}/examples/bulletins/bulletins.cpp
  DESTINATION ${doc_framework}/examples/bulletins COMPONENT framework)

foreach(doc ${doc_door} ${doc_framework})
  if(doc STREQUAL doc_door)
    set(component door)
  else()
    set(component framework)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.Debian.gz
    DESTINATION ${doc} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kilomark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "${KILOMARK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE kilomark)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL door framework)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_DOOR_PACKAGE_NAME kilomark)
set(CPACK_DEBIAN_DOOR_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_DOOR_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_DOOR_DESCRIPTION "download/upload ratio door for PCBoard-style bulletin boards
Kilomark is a door for PCBoard-style BBSes: the board starts it for the caller
on one node, it looks up the caller's security level in its ratio table, works
out how many kilobytes the caller may still download today and rewrites the
caller's counter of bytes downloaded today in PCBoard's USERS file, so that the
board itself enforces that allowance.

It speaks to the caller over a serial port, a pseudo-terminal, standard
input/output or a telnet socket, shows the sysop's screen with status rows and
function keys, and reads and writes PCBoard's files byte for byte. Two example
doors on the same framework come with it: vextra-prompt-door and
vextra-bulletins, which also run from DOOR32.SYS or DOOR.SYS drop files.")

set(CPACK_DEBIAN_FRAMEWORK_PACKAGE_NAME libvextra-dev)
set(CPACK_DEBIAN_FRAMEWORK_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_FRAMEWORK_PACKAGE_DEPENDS "libncurses-dev")
set(CPACK_COMPONENT_FRAMEWORK_DESCRIPTION "Vextra, a framework for PCBoard-style BBS doors (development files)
Vextra does everything around a door's own work: the command line, PCBoard's
files (PCBOARD.SYS, USERS, PCBOARD.DAT) read and written back byte for byte,
the caller's line driven as a 16550 UART, macros and colour in every line,
paged output and prompts, the sysop's screen and keys, carrier loss, time
limits and failure reports.

This package holds the headers (<vextra/vextra.h>), the static libraries, a
CMake package (find_package(Vextra), vextra_add_door) and vextra.pc for
pkg-config, with the example doors' sources.")
include(CPack)
