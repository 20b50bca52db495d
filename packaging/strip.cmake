# Run by CPack on its staging copy, before it packs it: strips the programs and the modules they
# load as Debian's own packaging does (dh_strip), dropping the debug info and the compiler's notes
# (.comment, .note) but keeping the symbols the dynamic linker needs.
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
file(GLOB modules "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/lib/orvella/modules/*.so")
if(NOT programs)
    message(FATAL_ERROR "nothing to strip in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
endif()
foreach(program IN LISTS programs modules)
    execute_process(
        COMMAND "${CPACK_ORVELLA_STRIP}" --remove-section=.comment --remove-section=.note --strip-unneeded "${program}"
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
