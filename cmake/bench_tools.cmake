# Tool store benchmark (manifest check, hashing). Built with the benchmarks,
# run by hand: build/<dir>/bench_tools [runs]
if(LARKSPUR_BUILD_BENCH)
  add_executable(bench_tools EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/tools/tools_bench.cpp)
  add_dependencies(benchmarks bench_tools)
  target_link_libraries(bench_tools PRIVATE larkspur_backend)
endif()
