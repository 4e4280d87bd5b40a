# The file status cache filled for a sync folder of 100 000 files has a benchmark of its own.
vesk_benchmark(engine_status_cache_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/status/status_cache_bench.cpp
  LIBS vesk_engine)
