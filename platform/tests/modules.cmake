# The sample module of the loader tests: an ELF shared object named like a Windows module,
# beside the test programs.
add_library(platform_sample_module SHARED ${CMAKE_CURRENT_LIST_DIR}/helpers/mod_sample.cpp)
target_compile_definitions(platform_sample_module PRIVATE VESK_SAMPLE_MODULE=1)
set_target_properties(platform_sample_module PROPERTIES
  OUTPUT_NAME "VeskSample" PREFIX "" SUFFIX ".dll"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET platform_modules_test)
  add_dependencies(platform_modules_test platform_sample_module)
endif()
