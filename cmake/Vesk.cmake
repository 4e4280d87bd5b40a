# Shared build rules: warnings, sanitizers, output folders, build speed, test, benchmark and
# fuzz helpers.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Off by default: the window, drawing and picture layers are not yet written to share a
# compiler run (file-local helpers of the same name).
option(VESK_UNITY "Compile the libraries as unity builds (several sources per compiler run)" OFF)
# The shared header is checked with g++ (the CI compiler); other compilers start without it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VESK_PCH_DEFAULT ON)
else()
  set(VESK_PCH_DEFAULT OFF)
endif()
option(VESK_PCH "Precompile GoogleTest and the heavy standard headers for the test programs" ${VESK_PCH_DEFAULT})
# The test programs' own sources (cases, fixtures, helpers) are compiled without
# optimisation: they are most of the compiler's work, and optimising them buys nothing the
# tests check. The libraries under test keep the build type's optimisation; the sanitizers
# instrument both alike.
set(VESK_TEST_OPTIMIZE "-O0" CACHE STRING "Optimisation flag for the test programs' own sources (empty: the build type's)")
option(VESK_FUZZ "Build the libFuzzer targets (fuzz_*; clang only)" OFF)
set(VESK_LINKER "auto" CACHE STRING "Linker for programs and modules: auto (mold, else lld, else the default), mold, lld, default")

# The precompiled headers make ccache compare the headers' macros and time stamps itself.
find_program(VESK_CCACHE ccache)
if(VESK_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${VESK_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

add_compile_options(-Wall -Wextra)
if(VESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Line tables are all a sanitizer report needs; full debug information only makes the
  # objects (and the links) several times larger.
  add_compile_options(-g1)
endif()
if(VESK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Every library carries the coverage the fuzzer steers by; only fuzz_* link its driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A faster linker than the default one, when Debian has it installed.
if(VESK_LINKER STREQUAL "auto")
  find_program(VESK_MOLD mold)
  find_program(VESK_LLD ld.lld)
  if(VESK_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1)
    set(VESK_LINKER_USED mold)
  elseif(VESK_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(VESK_LINKER_USED mold)
  elseif(VESK_LLD)
    set(VESK_LINKER_USED lld)
  endif()
elseif(NOT VESK_LINKER STREQUAL "default")
  set(VESK_LINKER_USED ${VESK_LINKER})
endif()
if(VESK_LINKER_USED)
  add_link_options(-fuse-ld=${VESK_LINKER_USED})
endif()

# Libraries compile in batches of sources; a source that cannot share a compiler run stays
# apart with the source property SKIP_UNITY_BUILD_INCLUSION. Test and benchmark programs
# compile one source per run (their sources share helper names).
if(VESK_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# Programs and run-time modules land in one folder, as they ship side by side.
set(VESK_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${VESK_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${VESK_BIN_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
# -pthread everywhere: the drawing libraries' flags bring it to whoever links them, and the
# precompiled test header is only reused by programs compiled with the same flag.
add_compile_options(-pthread)
add_link_options(-pthread)

# Every function and object of the libraries sits in a section of its own, so that a
# program linked with vesk_lean_link(<target>) leaves out whatever it never reaches: the
# sync runner takes a few members of each static library and would otherwise carry every
# function of each (its text was 3.7 MB, nearly all of it resident while it syncs).
add_compile_options(-ffunction-sections -fdata-sections)
function(vesk_lean_link target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
endfunction()
find_package(PkgConfig REQUIRED)

# The precompiled header every test program reuses: GoogleTest and the standard headers
# most tests include. Its holder is a program so that it is compiled with the same code
# model (-fPIE) as the test programs.
if(VESK_PCH)
  set(VESK_PCH_STUB ${CMAKE_BINARY_DIR}/vesk_test_pch_stub.cpp)
  if(NOT EXISTS ${VESK_PCH_STUB})
    file(WRITE ${VESK_PCH_STUB} "// Holds the test programs' precompiled header.\n")
  endif()
  add_executable(vesk_test_pch EXCLUDE_FROM_ALL ${VESK_PCH_STUB})
  target_link_libraries(vesk_test_pch PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(vesk_test_pch PROPERTIES UNITY_BUILD OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The header is only reused by compiler runs with the same optimisation (__OPTIMIZE__).
  target_compile_options(vesk_test_pch PRIVATE ${VESK_TEST_OPTIMIZE})
  target_precompile_headers(vesk_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional>
    <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)
endif()

# Sets what every test program shares: its output folder, one source per compiler run, the
# test sources' optimisation and the precompiled header.
function(vesk_test_program_setup name)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests UNITY_BUILD OFF)
  target_compile_options(${name} PRIVATE ${VESK_TEST_OPTIMIZE})
  if(VESK_PCH)
    target_precompile_headers(${name} REUSE_FROM vesk_test_pch)
  endif()
endfunction()

# vesk_test(<name> LABEL <area> [EXTRA_LABELS <labels...>] SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>]
#           [EACH_CASE] [CORE_SHARE <quarters>])
# One GoogleTest program, registered with CTest, labelled by area, linked with the tests'
# shared helpers (tests/support). With EACH_CASE every GoogleTest case of the program is a
# CTest entry of its own, "<name>.<Suite>.<Case>", so that ctest -j runs the cases of a long program side by side (the TIMEOUT holds per case).
# CORE_SHARE is how much of a core one entry keeps busy, in quarters (4 by default); a
# program that mostly waits on other processes asks for less, so that scripts/test.sh runs
# more of them beside each other (through the resource "cores" of its resource file; a
# plain ctest run ignores the shares).
function(vesk_test name)
  cmake_parse_arguments(T "EACH_CASE" "LABEL;TIMEOUT;CORE_SHARE" "SOURCES;LIBS;EXTRA_LABELS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vesk_test(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vesk_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  vesk_test_program_setup(${name})
  if(NOT T_CORE_SHARE)
    set(T_CORE_SHARE 4)
  endif()
  set(props LABELS ${T_LABEL} ${T_EXTRA_LABELS} TIMEOUT ${T_TIMEOUT} CORE_SHARE ${T_CORE_SHARE})
  if(T_EACH_CASE)
    vesk_add_test_cases(${name} ${name} ${props})
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    vesk_test_entry_properties(${name} ${props})
  endif()
endfunction()

# The environment every test entry runs with: where the programs are, the sources, and the
# sanitizers' options. ENV adds more variables.
function(vesk_test_environment out)
  cmake_parse_arguments(E "" "" "ENV" ${ARGN})
  set(${out} ${E_ENV} "VESK_BIN_DIR=${VESK_BIN_DIR}" "VESK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" PARENT_SCOPE)
endfunction()

# vesk_test_entry_properties(<test> LABELS <labels...> TIMEOUT <s> CORE_SHARE <quarters> [ENV <VAR=value...>])
function(vesk_test_entry_properties test)
  cmake_parse_arguments(P "" "TIMEOUT;CORE_SHARE" "LABELS;ENV" ${ARGN})
  vesk_test_environment(env ENV ${P_ENV})
  set_tests_properties(${test} PROPERTIES LABELS "${P_LABELS}" TIMEOUT ${P_TIMEOUT} ENVIRONMENT "${env}"
                       RESOURCE_GROUPS "cores:${P_CORE_SHARE}")
endfunction()

# vesk_add_test_cases(<program> <prefix> LABELS <labels...> TIMEOUT <s> CORE_SHARE <quarters>
#                     [ENV <VAR=value...>])
# One CTest entry per GoogleTest case of a test program, "<prefix>.<Suite>.<Case>". The
# cases are read from the program (--gtest_list_tests) when ctest starts, again after the
# program was rebuilt; the properties are set on the list of cases found.
function(vesk_add_test_cases program prefix)
  cmake_parse_arguments(P "" "TIMEOUT;CORE_SHARE" "LABELS;ENV" ${ARGN})
  include(GoogleTest)
  string(MAKE_C_IDENTIFIER "vesk_cases_${prefix}" list)
  gtest_discover_tests(${program} TEST_PREFIX "${prefix}." EXTRA_ARGS --gtest_brief=1 TEST_LIST ${list}
                       NO_PRETTY_TYPES NO_PRETTY_VALUES
                       DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  # gtest_discover_tests passes PROPERTIES on as single words, which would split the list
  # values (labels, environment); they are set here, after the cases' own script.
  vesk_test_environment(env ENV ${P_ENV})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_case_properties.cmake)
  file(WRITE ${script}
    "if(${list})\n"
    "  set_tests_properties(\${${list}} PROPERTIES LABELS [==[${P_LABELS}]==] TIMEOUT ${P_TIMEOUT}\n"
    "    ENVIRONMENT [==[${env}]==] RESOURCE_GROUPS cores:${P_CORE_SHARE})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# vesk_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
# A benchmark program, linked with the tests' shared helpers (tests/support); built, never run by
# the test suite.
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
  target_link_libraries(${name} PRIVATE ${B_LIBS} vesk_test_support benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench UNITY_BUILD OFF)
endfunction()

# vesk_fuzz(<name> SOURCES <files...> [LIBS <targets...>])
# A libFuzzer program fuzz_<name> (its sources define LLVMFuzzerTestOneInput), built with
# ASan and UBSan when VESK_FUZZ is on and the compiler is clang; otherwise nothing.
# scripts/fuzz.sh builds and runs every fuzz_* program; seeds live in
# <folder of the first source>/<name>_seeds/ when that folder exists.
function(vesk_fuzz name)
  if(NOT VESK_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz UNITY_BUILD OFF)
  # fuzz.sh reads "<program> <seed folder>" lines from fuzz/targets.txt.
  list(GET F_SOURCES 0 first)
  get_filename_component(first ${first} ABSOLUTE)
  get_filename_component(seeds ${first} DIRECTORY)
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "fuzz_${name} ${seeds}/${name}_seeds\n")
endfunction()
if(VESK_FUZZ)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "")
endif()

# With VESK_TESTS off, everything only the tests need (test programs, their helper programs,
# modules and libraries, benchmarks) stays out of the default build; the targets and the
# CTest entries still exist, so every rule that names them holds. A target counts as a
# test's when it lands in the tests, test-module or benchmark folder, when all its sources
# lie in a tests/ folder, or when its folder marks it with the property VESK_TEST_ONLY.
function(vesk_test_only_target_p target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  get_target_property(marked ${target} VESK_TEST_ONLY)
  if(marked)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(prop RUNTIME_OUTPUT_DIRECTORY LIBRARY_OUTPUT_DIRECTORY)
    get_target_property(dir ${target} ${prop})
    if(dir)
      foreach(folder tests bench testmods fuzz)
        if(dir STREQUAL "${CMAKE_BINARY_DIR}/${folder}")
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
      endforeach()
    endif()
  endforeach()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  if(NOT sources)
    return()
  endif()
  foreach(src IN LISTS sources)
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${source_dir}/${src}")
    endif()
    if(NOT src MATCHES "/tests/")
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(vesk_leave_out_test_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    vesk_test_only_target_p(${target} test_only)
    if(test_only)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vesk_leave_out_test_targets(${sub})
  endforeach()
endfunction()
