# The loopback HTTPS fixture servers in tests/support speak TLS themselves.
find_package(OpenSSL REQUIRED COMPONENTS SSL)
target_link_libraries(larkspur_test_support PUBLIC OpenSSL::SSL)
