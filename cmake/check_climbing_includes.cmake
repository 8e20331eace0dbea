# cmake -DFOLDER=<dir> -P check_climbing_includes.cmake
# Fails when a file of the folder includes through "..": such a path gets
# past the layer's include tree.
cmake_minimum_required(VERSION 3.20)
file(GLOB files ${FOLDER}/*.cpp ${FOLDER}/*.h)
set(found "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.")
  foreach(line ${lines})
    string(APPEND found "\n  ${file}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "An include climbs out of its folder; name the file from the source root:${found}")
endif()
