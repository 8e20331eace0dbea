# cmake -DCOMPILER=<c++> -DLAYERS=<build>/layers -P check_include_trees.cmake
#
# The layers as they are meant to be: through each layer's include tree a
# header of a folder at or beneath it is found, one of a folder above it or
# beside it is not.
cmake_minimum_required(VERSION 3.20)
set(headers
  platform/cpu.h serial/serial_line.h screen/status_form.h
  link/frames.h transfer/send_file.h control/program.h)
# layer: the folders it may include
set(visible_platform platform)
set(visible_serial platform serial)
set(visible_screen platform screen)
set(visible_link platform serial screen link)
set(visible_transfer platform serial screen link transfer)
set(visible_control platform serial screen link transfer control)

set(wrong "")
foreach(layer platform serial screen link transfer control)
  foreach(header ${headers})
    string(REGEX REPLACE "/.*" "" folder ${header})
    set(source ${LAYERS}/include_probe.cpp)
    file(WRITE ${source} "#include \"${header}\"\n")
    execute_process(COMMAND ${COMPILER} -std=c++20 -E -o /dev/null -I${LAYERS}/${layer} ${source}
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
    if(folder IN_LIST visible_${layer})
      if(NOT status EQUAL 0)
        string(APPEND wrong "\n  ${layer} cannot include ${header}: ${errors}")
      endif()
    elseif(status EQUAL 0)
      string(APPEND wrong "\n  ${layer} can include ${header}, a layer above or beside it")
    elseif(NOT errors MATCHES "No such file")
      string(APPEND wrong "\n  ${layer} including ${header} failed otherwise: ${errors}")
    endif()
  endforeach()
endforeach()
file(REMOVE ${LAYERS}/include_probe.cpp)
if(wrong)
  message(FATAL_ERROR "The include trees do not keep the layers:${wrong}")
endif()
