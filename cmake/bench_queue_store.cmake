# The stored download list: write time of a 300-entry list, and the writes
# made while 50 downloads report progress 20 times a second. Run by hand:
#   build/release/bench_queue_store [rounds] [seconds]
if(LARKSPUR_BUILD_BENCH AND LARKSPUR_BUILD_TESTS)
  add_executable(bench_queue_store EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/downloads/queue_store_bench.cpp)
  add_dependencies(benchmarks bench_queue_store)
  target_link_libraries(bench_queue_store PRIVATE larkspur_backend larkspur_test_support)
endif()
