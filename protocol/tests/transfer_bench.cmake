# Transfers of every size class run the local cloud service and the network library.
if(TARGET protocol_transfer_sizes)
  add_dependencies(protocol_transfer_sizes vesk-service vesk_netul)
endif()
# Upload and download throughput of a large file over loopback against plain libcurl moving
# the same bytes (built, not run by the suite).
if(VESK_BENCHMARKS)
  find_package(CURL QUIET)
  find_package(OpenSSL QUIET)
  find_package(GTest QUIET)
  pkg_check_modules(XFER_BENCH_HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
  if(CURL_FOUND AND OPENSSL_FOUND AND GTest_FOUND AND XFER_BENCH_HTTPLIB_FOUND)
    vesk_benchmark(protocol_transfer_loopback_bench
                   SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/transfer/transfer_loopback_bench.cpp
                   LIBS vesk_protocol CURL::libcurl GTest::gtest PkgConfig::XFER_BENCH_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
    if(TARGET protocol_transfer_loopback_bench)
      add_dependencies(protocol_transfer_loopback_bench vesk-service vesk_netul)
    endif()
  endif()
endif()
