# Programs and a module the process helpers' test uses: a child program it starts under
# several names, and a module in its program folder in place of the overlay extension.
add_executable(foundation_proc_helper ${CMAKE_CURRENT_SOURCE_DIR}/tests/process/proc_helper.cpp)
set_target_properties(foundation_proc_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_library(foundation_test_overlay MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/process/overlay_module.cpp)
set_target_properties(foundation_test_overlay PROPERTIES PREFIX "" OUTPUT_NAME Veskoverlay SUFFIX ".dll"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(foundation_process_test foundation_proc_helper foundation_test_overlay)
# The test starts and ends programs named "Explorer.exe"; tests that run such programs share
# this lock so that they never run at the same time.
set_tests_properties(foundation_process_test PROPERTIES RESOURCE_LOCK vesk_explorer_processes)
