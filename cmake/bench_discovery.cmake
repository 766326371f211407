# Discovery benchmarks (results-page fast path, playlist listing). Built with
# the benchmarks, run by hand: build/<dir>/bench_discovery
if(LARKSPUR_BUILD_BENCH)
  add_executable(bench_discovery EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/discovery/discovery_bench.cpp)
  add_dependencies(benchmarks bench_discovery)
  target_link_libraries(bench_discovery PRIVATE larkspur_backend)
endif()
