# The engine's side of the bar's cross-process reload test.
add_executable(explorer_bar_helper_engine_list_writer ${CMAKE_CURRENT_SOURCE_DIR}/tests/engine_list_writer.cpp)
target_link_libraries(explorer_bar_helper_engine_list_writer PRIVATE vesk_engine vesk_platform)
set_target_properties(explorer_bar_helper_engine_list_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
