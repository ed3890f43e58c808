# What a user installs: a Debian package on Linux (cpack -G DEB), a zip of the programs on Windows
# (cpack -G ZIP). Both carry the project's version in their names.

# The dialog program and the map view, with whichever window this build gives them.
foreach(program Toravel toravel-view ToravelView)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

set(TORAVEL_PACKAGE_MAINTAINER "Toravel developers <toravel@example.org>"
    CACHE STRING "Maintainer named in the packages")

# The change list, CHANGELOG.md: its entries ("## <version> (<YYYY-MM-DD>)", newest first) give
# the Debian changelog and the AppStream releases. Its top entry must be this version's.
set(changelog_source ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_source})
file(STRINGS ${changelog_source} changelog_lines ENCODING UTF-8)
set(release_versions)
set(release_dates)
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ([0-9.]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    list(APPEND release_versions ${CMAKE_MATCH_1})
    list(APPEND release_dates ${CMAKE_MATCH_2})
  elseif(line MATCHES "^##")
    message(FATAL_ERROR "CHANGELOG.md: \"${line}\" is not \"## <version> (<YYYY-MM-DD>)\"")
  endif()
endforeach()
list(GET release_versions 0 top_version)
if(NOT top_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md begins with ${top_version}, not with ${PROJECT_VERSION}")
endif()

if(WIN32)
  # The licence and the notices of what the programs carry of others, as Windows text files.
  foreach(notice "LICENSE|LICENSE.txt" "packaging/third-party-notices.txt|THIRD-PARTY-NOTICES.txt")
    string(REPLACE "|" ";" notice "${notice}")
    list(GET notice 0 source)
    list(GET notice 1 name)
    configure_file(${PROJECT_SOURCE_DIR}/${source} ${CMAKE_BINARY_DIR}/${name} @ONLY
                   NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_BINARY_DIR}/${name} DESTINATION .)
  endforeach()
else()
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/toravel)
  # The Debian copyright file: the project's licence and those of the libraries compiled in.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${doc_dir})

  # The change list as a Debian changelog: "- " items become "  * ", their further lines are
  # indented two more, and each entry ends with the maintainer and its date.
  set(debian_changelog "")
  set(entry "")
  set(index -1)
  foreach(line IN LISTS changelog_lines ITEMS "## end")
    if(line MATCHES "^## ")
      if(index GREATER_EQUAL 0)
        list(GET release_versions ${index} version)
        list(GET release_dates ${index} date)
        execute_process(COMMAND date -u -R -d "${date} 12:00:00 UTC"
                        OUTPUT_VARIABLE rfc_date OUTPUT_STRIP_TRAILING_WHITESPACE
                        COMMAND_ERROR_IS_FATAL ANY)
        string(APPEND debian_changelog "toravel (${version}) unstable; urgency=medium\n\n${entry}\n"
               " -- ${TORAVEL_PACKAGE_MAINTAINER}  ${rfc_date}\n\n")
      endif()
      math(EXPR index "${index} + 1")
      set(entry "")
    elseif(index GREATER_EQUAL 0 AND line MATCHES "^- (.*)")
      string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
    elseif(index GREATER_EQUAL 0 AND line MATCHES "^  (.*)")
      string(APPEND entry "    ${CMAKE_MATCH_1}\n")
    elseif(index GREATER_EQUAL 0 AND NOT line STREQUAL "")
      message(FATAL_ERROR "CHANGELOG.md: \"${line}\" is neither an item nor its continuation")
    endif()
  endforeach()
  string(STRIP "${debian_changelog}" debian_changelog)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog CONTENT "${debian_changelog}\n" @ONLY)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -k -f ${CMAKE_BINARY_DIR}/debian/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${doc_dir})

  # The dialog's AppStream metadata, with the releases of the change list.
  if(TARGET Toravel)
    set(TORAVEL_RELEASES "")
    foreach(version date IN ZIP_LISTS release_versions release_dates)
      string(APPEND TORAVEL_RELEASES "\n    <release version=\"${version}\" date=\"${date}\"/>")
    endforeach()
    set(metainfo io.github.toravel.toravel.metainfo.xml)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${metainfo}.in ${CMAKE_BINARY_DIR}/${metainfo}
                   @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/${metainfo} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  endif()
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

set(CPACK_PACKAGE_NAME Toravel)
set(CPACK_PACKAGE_VENDOR Toravel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TORAVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description, in lines that a package manager shows as they are.
if(TARGET Toravel)
  string(CONCAT contents
         "The package holds the dialog program Toravel, the map view toravel-view (per\n"
         "head counts, a picture of the heads along the disk and the rescue status of a\n"
         "ddrescue mapfile), toravel-cli (the conversion and the same insight on the\n"
         "command line) and toravel-mkmaps (a generator of sample map sets).")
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
if(NOT WIN32 AND CMAKE_STRIP)
  set(CPACK_TORAVEL_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/strip-sections.cmake)
endif()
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
