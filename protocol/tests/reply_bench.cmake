# The parse time of a listing page (built, not run by the suite).
vesk_benchmark(protocol_reply_parse_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/reply/listing_parse_bench.cpp
               LIBS vesk_protocol)
