# The peer test decodes and encodes blocks with the local cloud service's own helpers.
if(TARGET protocol_transfer_peer)
  target_sources(protocol_transfer_peer PRIVATE ${CMAKE_SOURCE_DIR}/service/src/util.cpp)
endif()
# Block naming and block body encoding throughput against OpenSSL (built, not run by the suite).
vesk_benchmark(protocol_transfer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/transfer/transfer_bench.cpp
               LIBS vesk_protocol)
