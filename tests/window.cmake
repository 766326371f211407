# Window tests: the real GTK/WebKitGTK window under Xvfb, in their own binary
# with the ctest label "window".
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
           COMMAND ${LARKSPUR_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:larkspur_window_tests>)
  set_tests_properties(window_tests PROPERTIES LABELS window TIMEOUT 300)
endif()

if(TARGET larkspur)
  add_test(NAME install_layout
           COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/window/check_install.cmake)
  set_tests_properties(install_layout PROPERTIES LABELS window TIMEOUT 120)
endif()
