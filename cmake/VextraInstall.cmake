# Installing the framework for door authors: its libraries and headers, a CMake package
# (find_package(Vextra) gives Vextra::vextra and vextra_add_door) and a pkg-config file.
#
# The headers go under include/vextra/ as they are in the tree, and include each other as
# <vextra/...>: the prefix's include folder is all a door needs. Installed are the headers a
# door reaches from <vextra/vextra.h>, and no other: the rooms' seams, hooks and machine stay
# the framework's own (scripts/check-install compiles each installed header on its own).
set(VEXTRA_LIBRARIES vextra_platform vextra_support vextra)
set(VEXTRA_HEADERS
  vextra.h
  support/text.h support/convert.h support/dosfile.h support/textfile.h
  state/door_state.h
  failure/failure.h
  lifecycle/startup.h lifecycle/closing.h lifecycle/dryrun.h
  bbsfiles/pcbsys.h bbsfiles/users.h bbsfiles/readbas.h
  display/output.h display/macros.h display/paging.h display/dispfile.h display/console.h
  comm/serial.h comm/carrier.h
  control/input.h control/timelimit.h control/sysop.h
  extras/chat.h extras/nodes.h extras/security.h
  platform/process.h platform/crt.h platform/dos_codes.h)
set(VEXTRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vextra)

set_target_properties(vextra PROPERTIES EXPORT_NAME vextra)

install(TARGETS ${VEXTRA_LIBRARIES} EXPORT VextraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT framework)
foreach(header ${VEXTRA_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/vextra/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vextra/${dir} COMPONENT framework)
endforeach()
install(FILES ${VEXTRA_VERSION_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vextra COMPONENT framework)

install(EXPORT VextraTargets NAMESPACE Vextra:: DESTINATION ${VEXTRA_CMAKE_DIR} COMPONENT framework)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VextraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VextraConfig.cmake INSTALL_DESTINATION ${VEXTRA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VextraConfigVersion.cmake
  VERSION ${VEXTRA_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VextraConfig.cmake ${PROJECT_BINARY_DIR}/VextraConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/VextraDoor.cmake ${PROJECT_BINARY_DIR}/VextraTerminfo.cmake
  DESTINATION ${VEXTRA_CMAKE_DIR} COMPONENT framework)

# pkg-config: the libraries are static, so what they need comes along in Libs, linked as
# the CMake package links them: the terminal database by the name the linker finds on the
# door author's machine (its static archive where this build took that), and
# VEXTRA_DOOR_LINK_OPTIONS.
set(VEXTRA_PC_LIBS "-lvextra -lvextra_support -lvextra_platform")
foreach(lib ${VEXTRA_TERMINFO_LINK})
  get_filename_component(lib_file ${lib} NAME)
  if(lib_file MATCHES "^lib(.*)\\.a$")
    string(APPEND VEXTRA_PC_LIBS " -l:${lib_file}")
  elseif(lib_file MATCHES "^lib([^.]*)\\.")
    string(APPEND VEXTRA_PC_LIBS " -l${CMAKE_MATCH_1}")
  else()
    string(APPEND VEXTRA_PC_LIBS " -l${lib_file}")
  endif()
endforeach()
string(APPEND VEXTRA_PC_LIBS " -lutil -pthread")
list(JOIN VEXTRA_DOOR_LINK_OPTIONS " " VEXTRA_PC_LINK_OPTIONS)
if(VEXTRA_PC_LINK_OPTIONS)
  string(APPEND VEXTRA_PC_LIBS " ${VEXTRA_PC_LINK_OPTIONS}")
endif()
file(RELATIVE_PATH VEXTRA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VEXTRA_PC_TO_PREFIX "${VEXTRA_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vextra.pc.in ${PROJECT_BINARY_DIR}/vextra.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vextra.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT framework)
