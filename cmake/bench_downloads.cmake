# Larkspur's overhead on a real download: the runner's command line started
# by hand vs start_download through the dev host. Run by hand:
#   build/release/bench_downloads [rounds] [megabytes]
if(LARKSPUR_BUILD_BENCH AND LARKSPUR_BUILD_TESTS)
  add_executable(bench_downloads EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/downloads/download_overhead.cpp)
  add_dependencies(benchmarks bench_downloads)
  target_link_libraries(bench_downloads PRIVATE larkspur_backend larkspur_test_support)
  add_dependencies(bench_downloads larkspur-devhost)
endif()
