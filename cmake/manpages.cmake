# Manual pages of the programs, written by help2man from the programs' own --help and --version,
# so that a page says what its program says. The dialog and the map view read no options: their
# pages are packaging/man/Toravel.1.in and toravel-view.1.in, dated by the top entry of
# CHANGELOG.md. A cross build cannot run its programs here and makes none; neither does a machine
# without help2man.
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip)
if(CMAKE_CROSSCOMPILING OR NOT HELP2MAN_PROGRAM OR NOT GZIP_PROGRAM)
  if(NOT CMAKE_CROSSCOMPILING)
    message(STATUS "help2man or gzip not found: no manual pages")
  endif()
  return()
endif()

set(man_dir ${CMAKE_BINARY_DIR}/man)
set(manpages)
# Each program with its one-line summary and the pages it refers to. The summary and the
# cross-references go in through an include file (help2man takes the texts of its own arguments
# for Latin-1), with ragged-right text: roff cannot stretch Chinese lines, which have no blanks,
# only the few blanks between Latin words.
set(pages
    "toravel-cli|把 UDMA Map 文件转换为 Velmar Map 文件|toravel-mkmaps"
    "toravel-mkmaps|写出一组示例映射文件，供 toravel-cli 转换|toravel-cli")
foreach(page IN LISTS pages)
  string(REPLACE "|" ";" page "${page}")
  list(GET page 0 program)
  list(GET page 1 summary)
  list(GET page 2 other)
  file(CONFIGURE OUTPUT ${man_dir}/${program}.h2m
       CONTENT "[NAME]\n${program} \\- ${summary}\n[<DESCRIPTION]\n.ad l\n[SEE ALSO]\n.BR ${other} (1)\n" @ONLY)
  set(includes ${man_dir}/${program}.h2m)
  if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
    list(APPEND includes ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
  endif()
  list(TRANSFORM includes PREPEND --include= OUTPUT_VARIABLE include_options)
  set(manpage ${man_dir}/${program}.1.gz)
  # The programs speak UTF-8 whatever the locale; help2man must read them as such.
  add_custom_command(
    OUTPUT ${manpage}
    COMMAND ${HELP2MAN_PROGRAM} --locale=C.UTF-8 --no-info --section=1
            ${include_options}
            --output=${man_dir}/${program}.1 $<TARGET_FILE:${program}>
    COMMAND ${GZIP_PROGRAM} -9 -n -f ${man_dir}/${program}.1
    DEPENDS ${program} ${includes}
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND manpages ${manpage})
endforeach()
# The windows read no options: their pages are written by hand, dated by the change list.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_line REGEX "^## " LIMIT_COUNT 1)
string(REGEX REPLACE "^## [0-9.]+ \\((.*)\\)$" "\\1" TORAVEL_MAN_DATE "${release_line}")
foreach(program Toravel toravel-view)
  if(NOT TARGET ${program})
    continue()
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${program}.1.in ${man_dir}/${program}.1 @ONLY)
  set(manpage ${man_dir}/${program}.1.gz)
  add_custom_command(
    OUTPUT ${manpage}
    COMMAND ${GZIP_PROGRAM} -9 -n -k -f ${man_dir}/${program}.1
    DEPENDS ${man_dir}/${program}.1
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND manpages ${manpage})
endforeach()
add_custom_target(manpages ALL DEPENDS ${manpages})
install(FILES ${manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
