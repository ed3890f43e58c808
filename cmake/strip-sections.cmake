# Run by CPack on the staged files of the Debian package, after its own strip: removes the
# compiler's .comment and .note sections from the programs too, as Debian's tools do.
file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*)
foreach(program IN LISTS programs)
  execute_process(COMMAND ${CPACK_TORAVEL_STRIP} --remove-section=.comment --remove-section=.note
                          ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
