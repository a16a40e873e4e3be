# vextra_add_door(NAME SOURCES... [LINK TARGETS...])
#
# Builds the door program NAME from its sources on the Vextra framework: the program links
# Vextra::vextra, which brings the framework's headers (<vextra/vextra.h>), its libraries
# and the language level they need. LINK names further libraries of the door's own, such
# as the door's logic kept in a library of its own so that its tests can link it too.
#
# A door starts once per caller: the C++ runtime linked in spares the loader two libraries
# and their relocations at every start. VEXTRA_DOOR_LINK_OPTIONS holds what a door is linked
# with beyond its libraries; vextra.pc gives a door built with pkg-config the same.
option(VEXTRA_STATIC_CXX_RUNTIME "Link the C++ runtime into door programs" ON)
set(VEXTRA_DOOR_LINK_OPTIONS "")
if(VEXTRA_STATIC_CXX_RUNTIME)
  list(APPEND VEXTRA_DOOR_LINK_OPTIONS -static-libstdc++ -static-libgcc)
endif()

function(vextra_add_door name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK")
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vextra_add_door(${name}): no sources given")
  endif()
  if(NOT TARGET Vextra::vextra)
    message(FATAL_ERROR "vextra_add_door(${name}): the Vextra framework (Vextra::vextra) is not in this build")
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE Vextra::vextra ${arg_LINK})
  target_link_options(${name} PRIVATE ${VEXTRA_DOOR_LINK_OPTIONS})
endfunction()
