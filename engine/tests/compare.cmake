# The cloud compare's decisions over 100 000 items have a benchmark of their own.
vesk_benchmark(engine_cloud_compare_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compare/cloud_compare_bench.cpp
  LIBS vesk_engine)

# The whole cloud compare at the start of a sync over 100 000 synced files.
vesk_benchmark(engine_compare_run_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compare/compare_run_bench.cpp
  LIBS vesk_engine)
