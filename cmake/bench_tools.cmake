# Tool store benchmark (manifest check, hashing). Built with the benchmarks,
# run by hand: build/<dir>/bench_tools [runs]
if(LARKSPUR_BUILD_BENCH)
  add_executable(bench_tools ${CMAKE_SOURCE_DIR}/bench/tools/tools_bench.cpp)
  target_link_libraries(bench_tools PRIVATE larkspur_backend)
endif()
