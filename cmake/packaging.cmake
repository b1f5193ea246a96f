# Install rules and packages: the binary (installed by the top-level list), the
# man page, the message guide, the licence and the changelog; CPack builds a
# .deb and a .tar.gz from them (a zip on Windows).
include(GNUInstallDirs)

if(WIN32)
  # Windows has no man: the page goes into the zip as HTML, made by mandoc.
  find_program(PELMO_MANDOC mandoc REQUIRED)
  set(pelmo_man_html ${CMAKE_BINARY_DIR}/pelmo.html)
  add_custom_command(OUTPUT ${pelmo_man_html}
    COMMAND ${PELMO_MANDOC} -T html ${PROJECT_SOURCE_DIR}/man/pelmo.1 > ${pelmo_man_html}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/pelmo.1 VERBATIM)
  add_custom_target(pelmo_man_html ALL DEPENDS ${pelmo_man_html})
  install(FILES ${pelmo_man_html} ${PROJECT_SOURCE_DIR}/docs/messages.md
                ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/man/pelmo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The licence goes in as Debian's machine-readable copyright file (made from
  # LICENSE below), the changelog in Debian's format.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/messages.md ${PROJECT_SOURCE_DIR}/README.md
                ${CMAKE_BINARY_DIR}/copyright ${PROJECT_SOURCE_DIR}/packaging/changelog
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The version and the home page are the program's own, so that the package
# never tells another story than the banner.
file(STRINGS ${PROJECT_SOURCE_DIR}/report/catalogue.cc pelmo_signature REGEX "postprocessed by Pelmo ")
string(REGEX MATCH "Pelmo ([0-9][0-9A-Za-z.]*)" pelmo_signature "${pelmo_signature}")
set(pelmo_package_version ${CMAKE_MATCH_1})
if(NOT pelmo_package_version)
  set(pelmo_package_version ${PROJECT_VERSION})
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/report/catalogue.h pelmo_home REGEX "kHomePage = ")
string(REGEX MATCH "\"([^\"]*)\"" pelmo_home "${pelmo_home}")
set(pelmo_home_page ${CMAKE_MATCH_1})

set(CPACK_PACKAGE_NAME pelmo)
set(CPACK_PACKAGE_VERSION ${pelmo_package_version})
set(CPACK_PACKAGE_VENDOR "Pelmo")
set(CPACK_PACKAGE_CONTACT "Pelmo maintainers <maintainers@pelmo.example.org>")
if(NOT WIN32)
  # LICENSE's holders and terms, its blank lines written as " ." and every
  # line indented by one space, as the copyright format wants them.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE pelmo_licence)
  string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]+)" pelmo_copyright "${pelmo_licence}")
  set(pelmo_copyright ${CMAKE_MATCH_1})
  string(FIND "${pelmo_licence}" "Permission is hereby granted" pelmo_terms_start)
  if(NOT pelmo_copyright OR pelmo_terms_start LESS 0)
    message(FATAL_ERROR "LICENSE holds no copyright line or no MIT terms")
  endif()
  string(SUBSTRING "${pelmo_licence}" ${pelmo_terms_start} -1 pelmo_licence_terms)
  string(STRIP "${pelmo_licence_terms}" pelmo_licence_terms)
  string(REPLACE "\n\n" "\n.\n" pelmo_licence_terms "${pelmo_licence_terms}")
  string(REPLACE "\n" "\n " pelmo_licence_terms " ${pelmo_licence_terms}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
endif()
set(CPACK_PACKAGE_HOMEPAGE_URL ${pelmo_home_page})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "publishes FrontPage webs as lean static sites")
set(CPACK_PACKAGE_DESCRIPTION
    "Pelmo follows every local link of a web site authored with FrontPage from its
root file and writes a copy that holds only what a visitor needs: FrontPage's
private folders, meta tags and comments are left out, whitespace is
compressed and Latin-1 characters become HTML entities. It reports broken
links and names that only work on case-insensitive servers, and tells
whether the site needs the FrontPage Server Extensions.")
if(WIN32)
  # pelmo-<version>-windows-x64.zip, unpacked into a folder of the same name.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "pelmo-${pelmo_package_version}-windows-x64")
else()
  set(CPACK_GENERATOR "DEB;TGZ")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb_tree.cmake)
set(CPACK_PELMO_STRIP ${CMAKE_STRIP})
set(CPACK_PELMO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${pelmo_home_page})
# dpkg-shlibdeps, where it is at hand, lists the shared libraries the binary
# loads (the C and C++ run-time libraries; gd too unless its archive was linked)
# with their versions; otherwise gd is named plainly where it is loaded.
find_program(PELMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PELMO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(PELMO_GD STREQUAL "PkgConfig::GD")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgd3")
endif()
include(CPack)

if(PELMO_TESTS)
  # Scripts that exit 77 are skipped: a tool they need is not installed.
  add_test(NAME man_page_lint
           COMMAND ${PROJECT_SOURCE_DIR}/packaging/man_lint.sh ${PROJECT_SOURCE_DIR}/man/pelmo.1)
  if(NOT WIN32)
    add_test(NAME deb_package
             COMMAND ${PROJECT_SOURCE_DIR}/packaging/deb_test.sh ${CMAKE_BINARY_DIR}
                     ${PROJECT_SOURCE_DIR}/examples/web)
    set_tests_properties(deb_package PROPERTIES LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 120)
    add_test(NAME deb_lintian COMMAND ${PROJECT_SOURCE_DIR}/packaging/deb_lint.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(deb_lintian PROPERTIES LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 300)
  endif()
  if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    # The example's check runs pelmo.exe under the emulator, its console text read with LF ends.
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/pelmo-emulated
         CONTENT "#!/bin/sh\nexec \"${CMAKE_CROSSCOMPILING_EMULATOR}\" --lf \"$<TARGET_FILE:pelmo>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    set(pelmo_example_binary ${CMAKE_BINARY_DIR}/pelmo-emulated)
    # The zip as a user gets it, unpacked and run in a clean wine prefix.
    add_test(NAME windows_zip
             COMMAND ${PROJECT_SOURCE_DIR}/packaging/zip_test.sh ${CMAKE_BINARY_DIR}
                     ${CMAKE_CROSSCOMPILING_EMULATOR} ${CMAKE_OBJDUMP})
    set_tests_properties(windows_zip PROPERTIES LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 300)
  else()
    set(pelmo_example_binary $<TARGET_FILE:pelmo>)
  endif()
  add_test(NAME example_web COMMAND ${PROJECT_SOURCE_DIR}/examples/check.sh ${pelmo_example_binary})
  set_tests_properties(man_page_lint PROPERTIES LABELS docs SKIP_RETURN_CODE 77)
  set_tests_properties(example_web PROPERTIES LABELS examples SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()
