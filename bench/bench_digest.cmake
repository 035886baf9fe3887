# The digest benchmark compares against OpenSSL's implementations.
find_package(OpenSSL REQUIRED)
target_link_libraries(bench_digest PRIVATE OpenSSL::Crypto)
