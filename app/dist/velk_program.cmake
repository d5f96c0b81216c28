# The velk program, its place in the build tree's stage and the install layout:
#   bin/velk                              the application
#   libexec/velk/velk-network-filter      root service (network-filter/)
#   libexec/velk/velk-inventory-helper    root service (inventory-helper/)
#   lib/velk/libvelk_core.so              the analysis core
#   share/velk/bundles/<name>/Info.plist  the programs' property lists
#   share/velk/code-signatures.json       written by velk_add_signed_program
#   lib/systemd/system/*.service          the two root services' units
#   share/applications/velk.desktop, /etc/xdg/autostart/velk.desktop
# build/stage/ holds the same tree for the programs, so scripts/run starts them as installed.
include(GNUInstallDirs)
find_package(nlohmann_json REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2)
set(VELK_VERSION "0.1.0" CACHE STRING "The version the programs' property lists carry")
set(VELK_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)

# main only runs the application class of app/shell, which owns everything else.
add_executable(velk ${CMAKE_CURRENT_LIST_DIR}/../main.cc)
target_link_libraries(velk PRIVATE velk_app_shell velk_app_command_line velk_platform_identity
  velk_platform_process Qt6::Gui)
set_target_properties(velk PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${VELK_STAGE_DIR}/bin
  INSTALL_RPATH "$ORIGIN/../lib/velk")
install(TARGETS velk RUNTIME DESTINATION bin)
velk_add_signed_program(velk IDENTIFIER ${VELK_IDENTIFIER_APP} KIND developer_id INSTALL_DESTINATION bin)

# The loader's secure mode for a user's window: one capability in the permitted set only makes
# the kernel run velk's loader in secure mode (no LD_PRELOAD, LD_LIBRARY_PATH or LD_AUDIT)
# and start it non-dumpable; velk drops the capability at once, so it grants nothing. The
# root programs serve a user's window only when it started so. Setting it needs root: a
# build by a user leaves the stage without it (scripts/run adds it), an install into DESTDIR
# as a user says so, and the package sets it on the installed file.
set(VELK_WINDOW_CAPABILITY "cap_wake_alarm=p")
find_program(VELK_SETCAP setcap PATHS /usr/sbin /sbin)
if(VELK_SETCAP)
  add_custom_command(TARGET velk POST_BUILD
    COMMAND sh -c "[ \"$(id -u)\" != 0 ] || ${VELK_SETCAP} ${VELK_WINDOW_CAPABILITY} \"$0\"" $<TARGET_FILE:velk>
    VERBATIM)
endif()
install(CODE "
  set(velk_window \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/velk\")
  execute_process(COMMAND \"${VELK_SETCAP}\" ${VELK_WINDOW_CAPABILITY} \"\${velk_window}\"
                  RESULT_VARIABLE velk_setcap_failed)
  if(velk_setcap_failed)
    message(WARNING \"Could not give \${velk_window} its capability (${VELK_WINDOW_CAPABILITY}): the root programs will serve it only to root until it has it (setcap ${VELK_WINDOW_CAPABILITY} \${velk_window}, as root)\")
  endif()")

install(TARGETS velk_core LIBRARY DESTINATION lib/velk NAMELINK_SKIP)
# velk loads the core at run time from lib/velk beside its bin/; the stage gets its copy.
add_custom_command(
  OUTPUT ${VELK_STAGE_DIR}/lib/velk/libvelk_core.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELK_STAGE_DIR}/lib/velk
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velk_core> ${VELK_STAGE_DIR}/lib/velk/libvelk_core.so
  DEPENDS velk_core
  COMMENT "Staging the core library"
  VERBATIM)
add_custom_target(velk_core_staged ALL DEPENDS ${VELK_STAGE_DIR}/lib/velk/libvelk_core.so)
# Only velk's link waits for the staged core: a target dependency would hold back the
# compilation of its sources until the core is built.
set_property(TARGET velk APPEND PROPERTY LINK_DEPENDS ${VELK_STAGE_DIR}/lib/velk/libvelk_core.so)

foreach(bundle IN ITEMS inventory-helper network-filter velk)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${bundle}.Info.plist.in
                 ${VELK_STAGE_DIR}/share/velk/bundles/${bundle}/Info.plist @ONLY)
  install(FILES ${VELK_STAGE_DIR}/share/velk/bundles/${bundle}/Info.plist
          DESTINATION share/velk/bundles/${bundle})
endforeach()

set(VELK_DESKTOP_EXEC ${CMAKE_INSTALL_FULL_BINDIR}/velk)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velk.desktop.in
               ${CMAKE_CURRENT_BINARY_DIR}/velk.desktop @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velk-autostart.desktop.in
               ${CMAKE_CURRENT_BINARY_DIR}/autostart/velk.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velk.desktop DESTINATION share/applications)
# The autostart entry goes to the system configuration folder: /etc for the /usr prefix,
# <prefix>/etc otherwise, decided when installing.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(velk_autostart \"/etc/xdg/autostart\")
  else()
    set(velk_autostart \"\${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart\")
  endif()
  file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/autostart/velk.desktop\" DESTINATION \"\${velk_autostart}\")")


# The test window: velk with its test hooks (the state dump and the actions pipe,
# app/shell/testing), for the end-to-end tests alone. It never enters the stage nor its
# manifest: it is built, only as the tests' dependency, into a test stage of its own,
# build/test-stage/, laid out as the real one, with copies of the root programs, the core and
# the bundles, and a manifest of its own that names those copies and the test window. So the
# root programs of the stage (and of an install) never serve it, and the tests' copies serve
# it alone. It is given the capability as velk is.
set(VELK_TEST_STAGE_DIR ${CMAKE_BINARY_DIR}/test-stage)
set(VELK_TEST_CODE_SIGNATURES ${VELK_TEST_STAGE_DIR}/share/velk/code-signatures.json)
add_executable(velk-test-window EXCLUDE_FROM_ALL
  ${PROJECT_SOURCE_DIR}/app/shell/testing/test_window_main.cc)
target_link_libraries(velk-test-window
  PRIVATE velk_app_shell_test_hooks velk_app_command_line velk_platform_identity Qt6::Gui)
set_target_properties(velk-test-window PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${VELK_TEST_STAGE_DIR}/bin)
velk_add_signed_program(velk-test-window IDENTIFIER ${VELK_IDENTIFIER_APP} KIND developer_id
  MANIFEST ${VELK_TEST_CODE_SIGNATURES})
if(VELK_SETCAP)
  add_custom_command(TARGET velk-test-window POST_BUILD
    COMMAND sh -c "[ \"$(id -u)\" != 0 ] || ${VELK_SETCAP} ${VELK_WINDOW_CAPABILITY} \"$0\"" $<TARGET_FILE:velk-test-window>
    VERBATIM)
endif()
set(velk_test_stage_outputs
  ${VELK_TEST_STAGE_DIR}/libexec/velk/velk-network-filter
  ${VELK_TEST_STAGE_DIR}/libexec/velk/velk-inventory-helper
  ${VELK_TEST_STAGE_DIR}/lib/velk/libvelk_core.so)
set(velk_test_stage_copies)
foreach(bundle IN ITEMS inventory-helper network-filter velk)
  list(APPEND velk_test_stage_outputs ${VELK_TEST_STAGE_DIR}/share/velk/bundles/${bundle}/Info.plist)
  list(APPEND velk_test_stage_copies
    COMMAND ${CMAKE_COMMAND} -E copy ${VELK_STAGE_DIR}/share/velk/bundles/${bundle}/Info.plist
            ${VELK_TEST_STAGE_DIR}/share/velk/bundles/${bundle}/Info.plist)
endforeach()
foreach(program IN ITEMS network-filter inventory-helper)
  string(TOUPPER "${program}" upper)
  string(REPLACE "-" "_" upper "${upper}")
  list(APPEND velk_test_stage_copies
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velk-${program}>
            ${VELK_TEST_STAGE_DIR}/libexec/velk/velk-${program}
    COMMAND velk-codesign-manifest --manifest ${VELK_TEST_CODE_SIGNATURES}
            --file ${VELK_TEST_STAGE_DIR}/libexec/velk/velk-${program}
            --identifier ${VELK_IDENTIFIER_${upper}} --kind developer_id --team ${VELK_TEAM_ID})
endforeach()
add_custom_command(
  OUTPUT ${velk_test_stage_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELK_TEST_STAGE_DIR}/libexec/velk
          ${VELK_TEST_STAGE_DIR}/lib/velk
  COMMAND ${CMAKE_COMMAND} -E copy ${VELK_STAGE_DIR}/lib/velk/libvelk_core.so
          ${VELK_TEST_STAGE_DIR}/lib/velk/libvelk_core.so
  ${velk_test_stage_copies}
  DEPENDS velk-network-filter velk-inventory-helper velk-codesign-manifest
          ${VELK_STAGE_DIR}/lib/velk/libvelk_core.so
          ${VELK_STAGE_DIR}/share/velk/bundles/velk/Info.plist
  COMMENT "Laying out the test stage"
  VERBATIM)
add_custom_target(velk_test_stage DEPENDS ${velk_test_stage_outputs})
add_dependencies(velk_test_stage velk_core_staged)
add_dependencies(velk-test-window velk_test_stage)

# End to end, as root: the test stage's filter and helper, then the test window under the
# offscreen platform; a loopback connection of a child process must reach the dashboard's
# flows, and the finding made from a real connection must reach the findings screen and the
# overview; a quiet held connection stays listed open beside two minutes of velk-loopback-load.
velk_add_test(velk_app_end_to_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/end_to_end_test.cc
  LIBS Threads::Threads nlohmann_json::nlohmann_json
  RESOURCE_LOCK velk_kernel_filter)
if(TARGET velk_app_end_to_end_test)
  add_dependencies(velk_app_end_to_end_test velk-test-window velk_test_stage velk-loopback-load)
  target_compile_definitions(velk_app_end_to_end_test PRIVATE
    VELK_TEST_STAGE_DIR="${VELK_TEST_STAGE_DIR}"
    VELK_LOOPBACK_LOAD="$<TARGET_FILE:velk-loopback-load>")
endif()

# The stage and its manifest hold velk and the root programs, never the test window; the test
# stage's manifest names the test window. Run after the whole tree is built.
add_test(NAME velk_stage_holds_no_test_program
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${VELK_STAGE_DIR} -DTEST_STAGE=${VELK_TEST_STAGE_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_stage.cmake)

# The staged velk under Qt's own command-line options and plugin variables: plugins of the
# test's own that leave a mark when loaded, and beside velk a bare Qt program that hands Qt
# its arguments, which shows the same options do load them.
set(VELK_MARK_PLUGIN_DIR ${CMAKE_CURRENT_BINARY_DIR}/mark-plugins)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/testing ${CMAKE_CURRENT_BINARY_DIR}/dist-testing)
velk_add_test(velk_app_window_options_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_options_test.cc
  LIBS Threads::Threads)
if(TARGET velk_app_window_options_test)
  add_dependencies(velk_app_window_options_test velk velk_test_mark_plugins velk_test_bare_qt)
  target_compile_definitions(velk_app_window_options_test PRIVATE
    VELK_STAGE_DIR="${VELK_STAGE_DIR}"
    VELK_MARK_PLUGINS="${VELK_MARK_PLUGIN_DIR}"
    VELK_BARE_QT="$<TARGET_FILE:velk_test_bare_qt>")
endif()

# app/ installs last: the manifest writer's lock file is not part of the installed tree.
install(CODE "file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/velk/code-signatures.json.lock\")")
