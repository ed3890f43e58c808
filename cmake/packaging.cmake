# What a user installs: a Debian package on Linux (cpack -G DEB), a zip of the programs on Windows
# (cpack -G ZIP). Both carry the project's version in their names.

# The dialog program, with whichever window this build gives it.
if(TARGET Toravel)
  install(TARGETS Toravel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The zip's README.txt, Chinese and English, with Windows line ends and a byte order mark so that
# Notepad reads it as UTF-8. It speaks of the dialog only when the build has one.
if(WIN32)
  set(readme_source ${PROJECT_SOURCE_DIR}/packaging/windows-readme.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme_source})
  file(READ ${readme_source} readme)
  if(TARGET Toravel)
    string(REGEX REPLACE "\\[/?dialog\\]\n" "" readme "${readme}")
  else()
    string(REGEX REPLACE "\\[dialog\\][^[]*\\[/dialog\\]\n" "" readme "${readme}")
  endif()
  string(ASCII 239 187 191 byte_order_mark)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/README.txt CONTENT "${byte_order_mark}${readme}" @ONLY
       NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
endif()

set(TORAVEL_PACKAGE_MAINTAINER "Toravel developers <toravel@example.org>"
    CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_NAME Toravel)
set(CPACK_PACKAGE_VENDOR Toravel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TORAVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description, in lines that a package manager shows as they are.
if(TARGET Toravel)
  string(CONCAT contents
         "The package holds the dialog program Toravel, toravel-cli (the same conversion\n"
         "on the command line) and toravel-mkmaps (a generator of sample map sets).")
else()
  string(CONCAT contents
         "The package holds toravel-cli (the conversion on the command line) and\n"
         "toravel-mkmaps (a generator of sample map sets).")
endif()
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Toravel converts a per-sector disk map kept in the UDMA map format (*.bin,\n"
       "one byte per LBA: high nibble the head, low nibble a status code) into the\n"
       "Velmar map format (*.Map), and writes into the task parameter file\n"
       "(*.Params) how many distinct heads the map names. Maps of several GB\n"
       "convert at page-cache speed with a few MiB of memory.\n"
       "\n"
       "${contents}")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

# Debian: toravel_<version>_<architecture>.deb, its dependencies found by dpkg-shlibdeps.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

include(CPack)
