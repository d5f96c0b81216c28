include(GoogleTest)
enable_testing()

# velk_add_test(<name> SOURCES ... LIBS ...): one GoogleTest binary, each case a CTest test.
# Test discovery runs when the tests run, so a sanitizer build never executes code at build time.
function(velk_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(VELK_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# velk_add_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target, built only with VELK_FUZZ.
function(velk_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VELK_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY VELK_FUZZERS ${name})
endfunction()
