# Shared build rules: warnings, sanitizers, output folders, test and benchmark helpers.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_program(VESK_CCACHE ccache)
if(VESK_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VESK_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VESK_CCACHE})
endif()

add_compile_options(-Wall -Wextra)
if(VESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Programs and run-time modules land in one folder, as they ship side by side.
set(VESK_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${VESK_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${VESK_BIN_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# vesk_test(<name> LABEL <area> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
# One GoogleTest program, registered with CTest, labelled by area.
function(vesk_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;EXTRA_LABELS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vesk_test(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABEL};${T_EXTRA_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VESK_BIN_DIR=${VESK_BIN_DIR};VESK_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# vesk_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
# A benchmark program; built, never run by the test suite.
function(vesk_benchmark name)
  if(NOT VESK_BENCHMARKS)
    return()
  endif()
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
