# The local scan of a sync folder of 100 000 files has a benchmark of its own.
vesk_benchmark(engine_local_scan_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/offline/local_scan_bench.cpp
  LIBS vesk_engine)
