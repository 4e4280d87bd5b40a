# The module side of the two-process cloud-bar test, started by cloudbar_exchange_test.
add_executable(explorer_helper_cloudbar_peer ${CMAKE_CURRENT_SOURCE_DIR}/tests/cloudbar_peer.cpp)
target_link_libraries(explorer_helper_cloudbar_peer PRIVATE vesk_client_explorer vesk_platform)
set_target_properties(explorer_helper_cloudbar_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
