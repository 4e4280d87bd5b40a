# The change intake under a burst of new files has a benchmark of its own.
vesk_benchmark(engine_change_intake_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/changes/change_intake_bench.cpp
  LIBS vesk_engine)
