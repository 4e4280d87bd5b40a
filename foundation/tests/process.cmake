# Programs and modules the process helpers' tests use: a child program started under
# several names; the overlay modules, the registration program and the session broker; the
# file-manager stand-in and the introduction program's stand-in.
add_executable(foundation_proc_helper ${CMAKE_CURRENT_SOURCE_DIR}/tests/process/proc_helper.cpp)
set_target_properties(foundation_proc_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
# The overlay modules sit beside the test programs, as they sit beside the client.
add_custom_target(foundation_test_overlay_modules
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vesk_overlay_module32> $<TARGET_FILE:vesk_overlay_module64>
          ${CMAKE_BINARY_DIR}/tests/
  DEPENDS vesk_overlay_module32 vesk_overlay_module64)
add_dependencies(foundation_process_test foundation_proc_helper foundation_test_overlay_modules vesk-regsvr32 vesk-session)
add_dependencies(foundation_shell_windows_test vesk-explorer-host vesk-intro-standin vesk-session)
# The tests start and end programs named "Explorer.exe" and "Veskintro.exe", and look for
# file-manager windows; tests that do so share this lock so that they never run together.
set_tests_properties(foundation_process_test foundation_shell_windows_test PROPERTIES RESOURCE_LOCK vesk_explorer_processes)
