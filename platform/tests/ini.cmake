# The settings reads of one transfer reply, per second (bench/platform_ini_read_bench).
vesk_benchmark(platform_ini_read_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ini_read_bench.cpp LIBS vesk_platform)
if(TARGET platform_ini_read_bench)
  target_include_directories(platform_ini_read_bench PRIVATE ${CMAKE_SOURCE_DIR})
endif()
