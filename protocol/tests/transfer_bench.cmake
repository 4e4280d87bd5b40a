# Block naming and block body encoding throughput against OpenSSL (built, not run by the suite).
vesk_benchmark(protocol_transfer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/transfer/transfer_bench.cpp
               LIBS vesk_protocol)
