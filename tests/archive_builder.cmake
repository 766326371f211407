# The test archive builder in tests/support compresses ZIP entries itself.
pkg_check_modules(TEST_ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(BZip2 REQUIRED)
target_link_libraries(larkspur_test_support PUBLIC PkgConfig::TEST_ZSTD BZip2::BZip2)
