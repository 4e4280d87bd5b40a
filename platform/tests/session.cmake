# The windows-across-processes tests once more with every message through the broker
# (without the direct connections between processes).
add_test(NAME platform_ui_session_windows_via_broker COMMAND platform_ui_session_windows_test --gtest_brief=1)
set_tests_properties(platform_ui_session_windows_via_broker PROPERTIES
  LABELS "platform;ui"
  TIMEOUT 300
  ENVIRONMENT "VESK_SESSION_DIRECT=0;VESK_BIN_DIR=${VESK_BIN_DIR};VESK_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
