# velk_add_signed_program(<target> IDENTIFIER <id> KIND <kind>
#                         [FLAGS <n>] [ENTITLEMENTS <key>...]
#                         [MANIFEST <path>] [INSTALL_DESTINATION <folder>])
#
# Records an executable in the code-signature manifest after every link: by default
# ${CMAKE_BINARY_DIR}/stage/share/velk/code-signatures.json. With INSTALL_DESTINATION the
# installed copy (whose bytes the installer may change) is recorded again, at install time,
# in <prefix>/share/velk/code-signatures.json; call it after the program's install(TARGETS),
# since install rules run in order and installing rewrites the file (RPATH, strip). The team
# comes from VELK_TEAM_ID.
set(VELK_TEAM_ID "VELKDEV001" CACHE STRING
    "Team identifier written into the code-signature manifest (digits and upper-case letters)")
if(NOT VELK_TEAM_ID MATCHES "^[0-9A-Z]+$")
  message(FATAL_ERROR "VELK_TEAM_ID must be digits and upper-case letters, got '${VELK_TEAM_ID}'")
endif()
set(VELK_CODE_SIGNATURES ${CMAKE_BINARY_DIR}/stage/share/velk/code-signatures.json
    CACHE INTERNAL "The build tree's code-signature manifest")

function(velk_add_signed_program target)
  cmake_parse_arguments(S "" "IDENTIFIER;KIND;FLAGS;MANIFEST;INSTALL_DESTINATION" "ENTITLEMENTS"
                        ${ARGN})
  if(NOT S_IDENTIFIER OR NOT S_KIND)
    message(FATAL_ERROR "velk_add_signed_program(${target}) needs IDENTIFIER and KIND")
  endif()
  if(NOT S_MANIFEST)
    set(S_MANIFEST ${VELK_CODE_SIGNATURES})
  endif()
  set(args --identifier ${S_IDENTIFIER} --kind ${S_KIND})
  if(NOT S_KIND STREQUAL "ad_hoc")
    list(APPEND args --team ${VELK_TEAM_ID})
  endif()
  if(S_FLAGS)
    list(APPEND args --flags ${S_FLAGS})
  endif()
  foreach(key IN LISTS S_ENTITLEMENTS)
    list(APPEND args --entitlement ${key})
  endforeach()
  add_dependencies(${target} velk-codesign-manifest)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND velk-codesign-manifest --manifest ${S_MANIFEST} --file $<TARGET_FILE:${target}> ${args}
    COMMENT "Recording ${target} in the code-signature manifest"
    VERBATIM)
  if(S_INSTALL_DESTINATION)
    string(REPLACE ";" "\" \"" quoted_args "${args}")
    install(CODE "
      set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
      execute_process(
        COMMAND \"$<TARGET_FILE:velk-codesign-manifest>\"
          --manifest \"\${prefix}/share/velk/code-signatures.json\"
          --file \"\${prefix}/${S_INSTALL_DESTINATION}/$<TARGET_FILE_NAME:${target}>\"
          \"${quoted_args}\"
        RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"recording ${target} in the installed manifest failed\")
      endif()")
  endif()
endfunction()
