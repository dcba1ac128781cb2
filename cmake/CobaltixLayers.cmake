# A layer's headers are reachable only through its own target. Every include names its folder
# from the repository root ("device/CAtaChannel.h"); instead of giving every target that root,
# each layer target gets a folder of its own in the build tree holding a link to its source
# folder (or, for a folder whose subfolders are layers of their own, links to its files), as a
# PUBLIC include folder. A target thus sees its own headers and those of the targets it links,
# and an include of a higher layer's header fails to compile: "No such file or directory".
#
# cobaltix_layer_headers(TARGET FOLDER [FILES_ONLY])
#   FOLDER      the folder under the repository root ("common", "platform/linux")
#   FILES_ONLY  expose only the headers directly in FOLDER, not its subfolders
function(cobaltix_layer_headers target folder)
  cmake_parse_arguments(ARG "FILES_ONLY" "" "" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/layers/${target})
  # Made afresh at every configure, so a removed header or folder leaves no stale link.
  file(REMOVE_RECURSE ${view})
  if(ARG_FILES_ONLY)
    file(MAKE_DIRECTORY ${view}/${folder})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${folder} ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    foreach(header IN LISTS headers)
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder}/${header} ${view}/${folder}/${header} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${view})
  else()
    target_include_directories(${target} PUBLIC ${view})
  endif()
endfunction()
