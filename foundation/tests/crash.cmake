# The program the crash handler's test starts: it installs the handler and crashes.
add_executable(foundation_crash_child ${CMAKE_CURRENT_SOURCE_DIR}/tests/crash/crash_child.cpp)
target_link_libraries(foundation_crash_child PRIVATE vesk_foundation vesk_platform)
set_target_properties(foundation_crash_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(foundation_crash_test foundation_crash_child vesk_crellet)
