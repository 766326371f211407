# Window tests: the real GTK/WebKitGTK window under Xvfb, in their own binary
# with the ctest label "window". Each ctest entry runs many of them; it leaves
# a report of its own, gtest-reports/<entry>.xml, from which the suite counts
# them one by one (a GTEST_SKIP inside an entry shows as a skip).
if(TARGET larkspur_window)
  pkg_check_modules(LARKSPUR_X11 REQUIRED IMPORTED_TARGET x11)
  file(GLOB _window_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/window/*.cpp)
  add_executable(larkspur_window_tests ${_window_test_sources})
  target_link_libraries(larkspur_window_tests PRIVATE larkspur_window larkspur_test_support GTest::gtest
                        PkgConfig::LARKSPUR_X11)
  target_compile_definitions(larkspur_window_tests PRIVATE LARKSPUR_PROGRAM="$<TARGET_FILE:larkspur>")
  add_dependencies(larkspur_window_tests larkspur)
  find_program(LARKSPUR_XVFB_RUN xvfb-run REQUIRED)
  add_test(NAME window_tests
           COMMAND ${LARKSPUR_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:larkspur_window_tests>
                   --gtest_filter=-Instance.*:Notify.*:*/Notify.*
                   --gtest_output=xml:${CMAKE_BINARY_DIR}/gtest-reports/window_tests.xml)
  # The window suites take longest: a high cost has ctest start them first, so
  # the quick tests fill the other slot instead of waiting behind them.
  set_tests_properties(window_tests PROPERTIES LABELS window TIMEOUT 300 COST 1000)
  # One instance per session: the application's name on a session bus of the test's own.
  find_program(LARKSPUR_DBUS_RUN_SESSION dbus-run-session REQUIRED)
  add_test(NAME window_single_instance
           COMMAND ${LARKSPUR_DBUS_RUN_SESSION} -- ${LARKSPUR_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:larkspur_window_tests> --gtest_filter=Instance.*
                   --gtest_output=xml:${CMAKE_BINARY_DIR}/gtest-reports/window_single_instance.xml)
  set_tests_properties(window_single_instance PROPERTIES LABELS window TIMEOUT 180)
  # Desktop notifications: the program, a real notification service (dunst)
  # and dbus-monitor on a session bus of the test's own, under one display.
  add_test(NAME window_notifications
           COMMAND ${LARKSPUR_XVFB_RUN} -a -s "-screen 0 1280x1024x24" ${LARKSPUR_DBUS_RUN_SESSION} --
                   $<TARGET_FILE:larkspur_window_tests> --gtest_filter=Notify.*:*/Notify.*
                   --gtest_output=xml:${CMAKE_BINARY_DIR}/gtest-reports/window_notifications.xml)
  set_tests_properties(window_notifications PROPERTIES LABELS window TIMEOUT 300 COST 2000)
endif()

if(TARGET larkspur)
  # --version and --help answer without a display.
  add_test(NAME program_version
           COMMAND env -u DISPLAY -u WAYLAND_DISPLAY $<TARGET_FILE:larkspur> --version)
  set_tests_properties(program_version PROPERTIES LABELS window TIMEOUT 20
                       PASS_REGULAR_EXPRESSION "^larkspur ${PROJECT_VERSION}\n$")
  add_test(NAME program_help
           COMMAND env -u DISPLAY -u WAYLAND_DISPLAY $<TARGET_FILE:larkspur> --help)
  set_tests_properties(program_help PROPERTIES LABELS window TIMEOUT 20
                       PASS_REGULAR_EXPRESSION "Usage: larkspur \\[OPTION\\] \\[LINK\\.\\.\\.\\].*--version")
  add_test(NAME program_unknown_option
           COMMAND env -u DISPLAY -u WAYLAND_DISPLAY $<TARGET_FILE:larkspur> --frobnicate)
  set_tests_properties(program_unknown_option PROPERTIES LABELS window TIMEOUT 20 WILL_FAIL TRUE)
  add_test(NAME install_layout
           COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/window/check_install.cmake)
  set_tests_properties(install_layout PROPERTIES LABELS window TIMEOUT 120)
endif()
