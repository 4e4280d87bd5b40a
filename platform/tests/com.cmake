# The component module of the loader tests, beside the test programs.
add_library(platform_com_test_module MODULE ${CMAKE_CURRENT_LIST_DIR}/com/com_testmod.cpp)
set_target_properties(platform_com_test_module PROPERTIES
  OUTPUT_NAME "VeskComTest" PREFIX "" SUFFIX ".dll"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(platform_com_test_module PRIVATE vesk_platform_core)
target_link_options(platform_com_test_module PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
if(TARGET platform_com_test)
  add_dependencies(platform_com_test platform_com_test_module vesk-regsvr32)
endif()
