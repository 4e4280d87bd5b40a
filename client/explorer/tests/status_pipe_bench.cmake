# Status-pipe requests per second with 16 clients at once (built, not run by the suite).
vesk_benchmark(explorer_status_pipe_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/status_pipe_bench.cpp
               LIBS vesk_client_explorer)
