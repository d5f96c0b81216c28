# cmake -DSTAGE=<stage> -DTEST_STAGE=<test stage> -P check_stage.cmake
# The stage is what runs as installed: velk and the root programs, and a manifest naming them.
# The test window (velk with its test hooks, among them an action pipe that blocks programs)
# must be nowhere in it, by name or by its bytes; it lives in the test stage, whose own
# manifest names it.
set(manifest ${STAGE}/share/velk/code-signatures.json)
set(test_manifest ${TEST_STAGE}/share/velk/code-signatures.json)
set(window ${TEST_STAGE}/bin/velk-test-window)
foreach(file IN ITEMS ${manifest} ${STAGE}/bin/velk ${test_manifest} ${window})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: build the whole tree first")
  endif()
endforeach()

file(GLOB_RECURSE staged RELATIVE ${STAGE} ${STAGE}/*)
foreach(file IN LISTS staged)
  if(file MATCHES "velk-test-window")
    message(FATAL_ERROR "the stage holds the test window: ${file}")
  endif()
endforeach()

file(READ ${manifest} recorded)
file(SHA256 ${window} window_digest)
if(recorded MATCHES "velk-test-window" OR recorded MATCHES "${window_digest}")
  message(FATAL_ERROR "the stage's manifest names the test window:\n${recorded}")
endif()
# The stage's manifest does name velk, so the check above looked at a real one.
file(SHA256 ${STAGE}/bin/velk velk_digest)
if(NOT recorded MATCHES "\"file\": \"velk\"" OR NOT recorded MATCHES "${velk_digest}")
  message(FATAL_ERROR "the stage's manifest does not name velk:\n${recorded}")
endif()

file(READ ${test_manifest} test_recorded)
if(NOT test_recorded MATCHES "\"file\": \"velk-test-window\"" OR
   NOT test_recorded MATCHES "${window_digest}")
  message(FATAL_ERROR "the test stage's manifest does not name the test window:\n${test_recorded}")
endif()
