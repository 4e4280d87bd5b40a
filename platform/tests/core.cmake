# The window system linked with the platform core alone (no drawing part), as the sync
# runner links it. Not through vesk_test: its helpers bring the whole platform layer.
add_executable(platform_core_window_core_test ${CMAKE_CURRENT_LIST_DIR}/core/window_core_test.cpp)
target_link_libraries(platform_core_window_core_test PRIVATE vesk_platform_core GTest::gtest GTest::gtest_main
                      Threads::Threads)
vesk_test_program_setup(platform_core_window_core_test)
add_test(NAME platform_core_window_core_test COMMAND platform_core_window_core_test --gtest_brief=1)
vesk_test_entry_properties(platform_core_window_core_test LABELS platform TIMEOUT 120 CORE_SHARE 4)
