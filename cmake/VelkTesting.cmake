include(GoogleTest)
enable_testing()

# velk_add_test(<name> SOURCES ... LIBS ... [RESOURCE_LOCK <lock>]): one GoogleTest binary,
# each case a CTest test. Test discovery runs when the tests run, so a sanitizer build never
# executes code at build time. Cases that hold a machine-wide resource (the kernel hooks on the
# root cgroup, the fixed sockets under /run/velk) name a lock, so CTest never runs two at once.
function(velk_add_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_RESOURCE_LOCK)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES RESOURCE_LOCK ${T_RESOURCE_LOCK})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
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

# <dir> and every folder below it.
function(velk_collect_directories dir out)
  set(dirs ${dir})
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    velk_collect_directories(${child} child_dirs)
    list(APPEND dirs ${child_dirs})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# Every target defined in <dir> and the folders below it.
function(velk_collect_targets dir out)
  velk_collect_directories(${dir} dirs)
  set(targets)
  foreach(each IN LISTS dirs)
    get_property(own DIRECTORY ${each} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${own})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# With VELK_FUZZ, the code the fuzzers reach is instrumented for coverage: every library and
# the fuzz targets themselves. The tests, benchmarks and programs link the same instrumented
# libraries but their own sources go without it, which they never need and which costs a
# sixth of their compile time.
function(velk_instrument_for_fuzzing)
  velk_collect_targets(${PROJECT_SOURCE_DIR} targets)
  get_property(fuzzers GLOBAL PROPERTY VELK_FUZZERS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target IN_LIST fuzzers)
      target_compile_options(${target} PRIVATE ${VELK_FUZZ_COVERAGE})
    endif()
  endforeach()
endfunction()
