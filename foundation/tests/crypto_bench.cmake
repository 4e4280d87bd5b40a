# Digest throughput against OpenSSL on 512 KiB blocks (built, not run by the suite).
vesk_benchmark(foundation_crypto_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/crypto/crypto_bench.cpp
               LIBS vesk_foundation)
