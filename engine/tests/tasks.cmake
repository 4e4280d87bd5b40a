# The task lists under a run of many files have a benchmark of their own.
vesk_benchmark(engine_task_lists_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tasks/task_lists_bench.cpp
  LIBS vesk_engine)
