cmake_minimum_required(VERSION 3.25)
# Fails when a folder's code or its library reaches a folder above it.
# Run as: cmake -DSOURCE_DIR=<repo> -P cmake/check_layers.cmake
#
# The folders from the top down; each may use only the folders after it.
set(layers walk links scanner state report platform common)

set(failures "")
list(LENGTH layers count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET layers ${i} folder)
  math(EXPR next "${i} + 1")
  set(below "")
  if(next LESS count)
    list(SUBLIST layers ${next} -1 below)
  endif()

  # Includes of the folder's own code (its tests may use the test helpers).
  file(GLOB sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cc
       ${SOURCE_DIR}/${folder}/*.l)
  list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([a-z_]+)/.*$" "\\1" used "${line}")
      if(NOT used STREQUAL folder AND NOT used IN_LIST below)
        string(APPEND failures "  ${source}: ${line}\n")
      endif()
    endforeach()
  endforeach()

  # The libraries the folder's library names.
  file(READ ${SOURCE_DIR}/${folder}/CMakeLists.txt lists)
  string(REGEX MATCHALL "target_link_libraries\\(pelmo_${folder}[^)]*\\)" links "${lists}")
  foreach(link IN LISTS links)
    string(REGEX MATCHALL "pelmo_[a-z_]+" named "${link}")
    list(REMOVE_AT named 0)
    foreach(library IN LISTS named)
      string(REGEX REPLACE "^pelmo_" "" used "${library}")
      if(NOT used IN_LIST below AND NOT used STREQUAL "gd")
        string(APPEND failures "  ${folder}/CMakeLists.txt: pelmo_${folder} links ${library}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Dependencies that go upward or sideways:\n${failures}")
endif()
