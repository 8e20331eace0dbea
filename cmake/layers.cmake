# kestrel_layer(<folder> [BELOW <layer>...] [EXCLUDE <source>...])
#
# Builds <folder>/*.cpp as the static library kestrel_<folder>, linking the
# layers named BELOW.  Its sources and headers see, through the include tree
# build/layers/<folder>, only <folder> and the folders of the layers beneath
# it; kestrel_<folder>_linked links the whole library against those layers
# alone, so nothing in it may call a layer above; kestrel_<folder>_includes
# refuses includes through "..".
function(kestrel_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "BELOW;EXCLUDE")

  # The folders this layer may name: its own and those its layers below may.
  set(visible ${folder})
  foreach(below ${layer_BELOW})
    list(APPEND visible ${KESTREL_LAYER_FOLDERS_${below}})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set(KESTREL_LAYER_FOLDERS_${folder} ${visible} CACHE INTERNAL "")

  set(tree ${CMAKE_BINARY_DIR}/layers/${folder})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  foreach(name ${visible})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${name} ${tree}/${name} SYMBOLIC)
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(layer_EXCLUDE)
    list(REMOVE_ITEM sources ${layer_EXCLUDE})
  endif()
  set(library kestrel_${folder})
  add_library(${library} STATIC ${sources})
  target_include_directories(${library} PRIVATE ${tree})
  foreach(below ${layer_BELOW})
    target_link_libraries(${library} PUBLIC kestrel_${below})
  endforeach()

  # Each header compiled on its own, through the same tree: an upward
  # include in a header fails here even where no source of the layer
  # includes it.
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  set(header_checks)
  foreach(header ${headers})
    get_filename_component(name ${header} NAME_WE)
    set(check ${CMAKE_BINARY_DIR}/layers/header_checks/${folder}/${name}.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${folder}/${name}.h\"\n")
    list(APPEND header_checks ${check})
  endforeach()
  if(header_checks)
    add_library(${library}_headers OBJECT ${header_checks})
    target_include_directories(${library}_headers PRIVATE ${tree})
  endif()

  # "../" would get past the tree: no include may climb out of the folder.
  set(stamp ${CMAKE_BINARY_DIR}/layers/${folder}_includes.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${CMAKE_SOURCE_DIR}/${folder}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_climbing_includes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${layer_EXCLUDE} ${headers} ${CMAKE_SOURCE_DIR}/cmake/check_climbing_includes.cmake
    COMMENT "Checking that no include of ${folder}/ climbs out of it" VERBATIM)
  add_custom_target(${library}_includes ALL DEPENDS ${stamp})

  # The whole library and the layers beneath it, without anything above.
  set(stub ${CMAKE_BINARY_DIR}/layers/linked_main.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "int main() { return 0; }\n")
  add_executable(${library}_linked ${stub})
  set_target_properties(${library}_linked PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
  target_link_libraries(${library}_linked PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
endfunction()
