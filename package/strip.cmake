# Run by CPack before it packs: strips the programs as Debian's dh_strip does, leaving no
# .comment or .note section (lintian: binary-has-unneeded-section).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/kelpa")
foreach(program ${programs})
	execute_process(COMMAND "${CPACK_KELPA_STRIP}" --remove-section=.comment --remove-section=.note
		--strip-unneeded "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
