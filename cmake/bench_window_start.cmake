# Window start-up benchmark: Larkspur against a bare WebKitGTK window showing
# the same page. Built with the benchmarks, run by hand:
#   bench/window_start/run [rounds]
if(LARKSPUR_BUILD_BENCH AND LARKSPUR_BUILD_WINDOW)
  pkg_check_modules(BENCH_GTK4 IMPORTED_TARGET gtk4)
  pkg_check_modules(BENCH_WEBKIT IMPORTED_TARGET webkitgtk-6.0)
  pkg_check_modules(BENCH_X11 IMPORTED_TARGET x11)
  if(BENCH_GTK4_FOUND AND BENCH_WEBKIT_FOUND AND BENCH_X11_FOUND)
    add_executable(bench_bare_window EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/window_start/bare_window.cpp)
    add_dependencies(benchmarks bench_bare_window)
    target_link_libraries(bench_bare_window PRIVATE PkgConfig::BENCH_GTK4 PkgConfig::BENCH_WEBKIT)
    add_executable(bench_window_start EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/window_start/window_start_bench.cpp
                                      ${CMAKE_SOURCE_DIR}/tests/window/x11_probe.cpp)
    add_dependencies(benchmarks bench_window_start)
    target_include_directories(bench_window_start PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(bench_window_start PRIVATE PkgConfig::BENCH_GTK4 PkgConfig::BENCH_X11)
  endif()
endif()
