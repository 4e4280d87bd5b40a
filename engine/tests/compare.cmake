# The cloud compare's decisions over 100 000 items have a benchmark of their own.
vesk_benchmark(engine_cloud_compare_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compare/cloud_compare_bench.cpp
  LIBS vesk_engine)
