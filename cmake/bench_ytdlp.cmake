# The download-output line parser benchmark. Built with the benchmarks, run by
# hand: build/<dir>/bench_ytdlp
if(LARKSPUR_BUILD_BENCH)
  add_executable(bench_ytdlp EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/ytdlp/progress_bench.cpp)
  add_dependencies(benchmarks bench_ytdlp)
  target_link_libraries(bench_ytdlp PRIVATE larkspur_backend)
  target_compile_definitions(bench_ytdlp PRIVATE LARKSPUR_BENCH_DIR="${CMAKE_SOURCE_DIR}/bench/ytdlp")
endif()
