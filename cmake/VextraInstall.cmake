# Installing the framework for door authors: its libraries and headers, a CMake package
# (find_package(Vextra) gives Vextra::vextra and vextra_add_door) and a pkg-config file.
#
# The headers go under include/vextra/: <vextra/vextra.h> is the one a door includes, and
# the rooms' own headers (platform/, support/, ...) sit beside it, found through
# include/vextra, so that the framework's folder names take no place in include/ itself.
set(VEXTRA_VERSION 3.4.0)
set(VEXTRA_LIBRARIES vextra_platform vextra_support vextra)
set(VEXTRA_ROOMS platform support state comm display failure bbsfiles control extras lifecycle)
set(VEXTRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vextra)

set_target_properties(vextra PROPERTIES EXPORT_NAME vextra)

install(TARGETS ${VEXTRA_LIBRARIES} EXPORT VextraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT framework)
install(FILES ${PROJECT_SOURCE_DIR}/vextra/vextra.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vextra COMPONENT framework)
foreach(room ${VEXTRA_ROOMS})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/vextra/${room}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vextra/${room} COMPONENT framework
    FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT VextraTargets NAMESPACE Vextra:: DESTINATION ${VEXTRA_CMAKE_DIR} COMPONENT framework)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VextraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VextraConfig.cmake INSTALL_DESTINATION ${VEXTRA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VextraConfigVersion.cmake
  VERSION ${VEXTRA_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VextraConfig.cmake ${PROJECT_BINARY_DIR}/VextraConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/VextraDoor.cmake
  DESTINATION ${VEXTRA_CMAKE_DIR} COMPONENT framework)

# pkg-config: the libraries are static, so what they need comes along in Libs.
set(VEXTRA_PC_LIBS "-lvextra -lvextra_support -lvextra_platform")
foreach(lib ${VEXTRA_TERMINFO_LIBRARIES})
  get_filename_component(lib_name ${lib} NAME_WE)
  string(REGEX REPLACE "^lib" "" lib_name ${lib_name})
  string(APPEND VEXTRA_PC_LIBS " -l${lib_name}")
endforeach()
string(APPEND VEXTRA_PC_LIBS " -lutil -pthread")
file(RELATIVE_PATH VEXTRA_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VEXTRA_PC_TO_PREFIX "${VEXTRA_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vextra.pc.in ${PROJECT_BINARY_DIR}/vextra.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vextra.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT framework)
