# Programs and a module the process helpers' test uses: a child program it starts under
# several names, and a module in its program folder in place of the overlay extension.
add_executable(foundation_proc_helper ${CMAKE_CURRENT_SOURCE_DIR}/tests/process/proc_helper.cpp)
set_target_properties(foundation_proc_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_library(foundation_test_overlay MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/process/overlay_module.cpp)
set_target_properties(foundation_test_overlay PROPERTIES PREFIX "" OUTPUT_NAME Veskoverlay SUFFIX ".dll"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(foundation_process_test foundation_proc_helper foundation_test_overlay)
