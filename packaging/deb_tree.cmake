# Run by CPack in each package's staging tree before it is packed. The .deb
# gets what Debian's policy asks of a package: its man page and changelog
# compressed with gzip -9n (no name, no time: the same bytes at every build),
# its binary without the compiler's .comment section, and lintian's overrides
# for the misspelt words of the program's own messages. The other packages
# keep the tree as `cmake --install` writes it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(pelmo_gzip gzip REQUIRED)
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(file IN ITEMS "share/man/man1/pelmo.1" "share/doc/pelmo/changelog")
  if(NOT EXISTS "${usr}/${file}")
    message(FATAL_ERROR "the .deb's staging tree has no ${file}")
  endif()
  execute_process(COMMAND "${pelmo_gzip}" -9n "${usr}/${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${status}")
  endif()
endforeach()
if(CPACK_PELMO_STRIP)
  execute_process(COMMAND "${CPACK_PELMO_STRIP}" --remove-section=.comment "${usr}/bin/pelmo"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_PELMO_STRIP} --remove-section=.comment failed: ${status}")
  endif()
endif()
file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
file(COPY_FILE "${CPACK_PELMO_SOURCE_DIR}/packaging/lintian-overrides"
     "${usr}/share/lintian/overrides/pelmo")
