# One static library per subsystem folder: every .cpp/.c below the folder
# (its mechanism subfolders included, its tests/ excluded) is part of it.
# All of tests/*_test.cpp (with tests/support/*.cpp) form one GoogleTest
# executable per folder, <library>_tests; ctest lists a slow suite to an
# entry and quick suites in groups (UniTestSuitesList.cmake).
#
#   uni_subsystem(core_base [QUICK_BUILD] DEPS Threads::Threads)

include(${CMAKE_CURRENT_LIST_DIR}/UniTestSuites.cmake)

# Precompiled for every library and test executable. C sources take none
# (uni_skip_pch marks them).
set(UNI_STD_PCH <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
    <functional> <map> <memory> <mutex> <string> <thread> <vector>)

# Test bodies are mostly assertion macros: optimising them was most of the
# build's time and buys the run little, and instrumenting them for the
# sanitizers checks test code, not ours: the undefined-behaviour checks cost
# a third of their compile time, the address checks a quarter of the rest.
# The libraries they test keep the build's optimisation and every sanitizer,
# and the executables link the sanitizers' runtimes, so every allocation is
# still tracked: a library's overflow, use after free or leak is reported
# whichever code allocated the memory. Test bodies carry no debug
# information either (a tenth of their compile time): an assertion names its
# file and line itself, and a crash's stack still names the test's functions
# (their symbols) and the libraries' lines.
set(UNI_TEST_COMPILE_OPTIONS $<$<CONFIG:Debug>:-O0> $<$<CONFIG:Debug>:-g0>)
if(UNI_SANITIZE)
  list(APPEND UNI_TEST_COMPILE_OPTIONS -fno-sanitize=undefined,address)
endif()

# The precompiled headers are made once and shared: one for the libraries,
# one (with GoogleTest, at the tests' -O0) for the test executables. Every
# library and test executable compiles with the same flags, so each reuses
# them instead of precompiling its own copy.
add_library(uni_pch_library OBJECT ${CMAKE_CURRENT_LIST_DIR}/empty.cpp)
target_precompile_headers(uni_pch_library PRIVATE ${UNI_STD_PCH})

# Libraries marked QUICK_BUILD (the signalling: capabilities, SDP, SIP, call
# control; the settings, services, stores, chat and calls above them) are
# compiled without optimisation in the Debug build: their tests wait on
# sockets, timers and peer processes rather than compute, and these folders
# were a third of the library build. Every sanitizer stays on; other
# builds optimise them as usual. They share a precompiled header of their own.
set(UNI_QUICK_BUILD_OPTIONS $<$<CONFIG:Debug>:-O0>)
# For the same reason their memory accesses are checked by calls into the
# AddressSanitizer runtime rather than by a check written out at each access:
# the same errors are caught, and their sanitized units compiled in a sixth
# less time (a unit of the SIP stack: 12 s down to 10 s).
if(UNI_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND UNI_QUICK_BUILD_OPTIONS
       $<$<CONFIG:Debug>:--param=asan-instrumentation-with-call-threshold=0>)
endif()
add_library(uni_pch_library_quick OBJECT ${CMAKE_CURRENT_LIST_DIR}/empty.cpp)
target_compile_options(uni_pch_library_quick PRIVATE ${UNI_QUICK_BUILD_OPTIONS})
target_precompile_headers(uni_pch_library_quick PRIVATE ${UNI_STD_PCH})

# Libraries marked MEDIA_BUILD (audio and video processing, codecs, devices,
# composition, and the test tools that measure their signals) keep -O1 in the
# Debug build, where the others compile at -Og (scripts/common.sh): their
# tests run audio and pictures in real time, and on two cores -Og code
# dropped frames of the high-definition calls. -Og builds the other libraries
# in about two thirds of -O1's time. They share a precompiled header of their own.
set(UNI_MEDIA_BUILD_OPTIONS $<$<CONFIG:Debug>:-O1>)
add_library(uni_pch_library_media OBJECT ${CMAKE_CURRENT_LIST_DIR}/empty.cpp)
target_compile_options(uni_pch_library_media PRIVATE ${UNI_MEDIA_BUILD_OPTIONS})
target_precompile_headers(uni_pch_library_media PRIVATE ${UNI_STD_PCH})
if(UNI_BUILD_TESTS)
  find_package(GTest REQUIRED)
  add_library(uni_pch_tests OBJECT ${CMAKE_CURRENT_LIST_DIR}/empty.cpp)
  target_link_libraries(uni_pch_tests PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(uni_pch_tests PRIVATE ${UNI_TEST_COMPILE_OPTIONS})
  target_precompile_headers(uni_pch_tests PRIVATE ${UNI_STD_PCH} <gtest/gtest.h> <gmock/gmock.h>)
endif()

# Test files are compiled in batches of UNI_TEST_BATCH per translation unit
# (0: one each). Each test file pays about a second and a half before its
# first line, for the precompiled header and for instantiating the templates
# of GoogleTest and the standard library again; a batch pays it once. A
# batch's own cost is most of its time (the API tests' second batch of 8
# files took 11 s of compile alone and 1 s more inside the first), so the
# batches are large enough for every folder's tests to make one.
set(UNI_TEST_BATCH 64 CACHE STRING "Test files per translation unit (0: one file each)")
set(UNI_TEST_BATCH_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/UniTestBatch.cmake)

# Library sources are compiled in batches of UNI_UNITY_BATCH per translation
# unit, which roughly halves a clean build: every file otherwise parses the
# project headers it shares with its neighbours again. File-local names must
# therefore be unique within a library (scripts/check-local-names.py). A plain
# configure compiles one file per unit (0), so that changing one file rebuilds
# that file alone; the scripts (scripts/common.sh), and with them CI, build in
# batches of 64.
set(UNI_UNITY_BATCH 0 CACHE STRING "Library sources per translation unit (0: one file each)")

# uni_test_batches(<target> <out var> <test files...>): one generated source per
# batch of files (in name order), each file in a namespace of its own.
function(uni_test_batches target out_var)
  set(outputs "")
  set(batch "")
  set(index 0)
  list(LENGTH ARGN count)
  set(position 0)
  foreach(file IN LISTS ARGN)
    list(APPEND batch ${file})
    math(EXPR position "${position} + 1")
    list(LENGTH batch size)
    if(size EQUAL UNI_TEST_BATCH OR position EQUAL count)
      set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches/batch_${index}.cpp)
      string(REPLACE ";" "|" joined "${batch}")
      # Written by a rule of the top directory: a rule of the test target's own
      # folder would wait for every library the target links before running.
      cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL
        uni_test_batch_rule [[${output}]] [[${joined}]])")
      list(APPEND outputs ${output})
      set(batch "")
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL
    add_custom_target [[${target}_batches]] DEPENDS [[${outputs}]])")
  set_source_files_properties(${outputs} PROPERTIES GENERATED ON)
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()

function(uni_test_batch_rule output joined)
  string(REPLACE "|" ";" batch "${joined}")
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DSOURCES=${joined} -P ${UNI_TEST_BATCH_SCRIPT}
    DEPENDS ${batch} ${UNI_TEST_BATCH_SCRIPT}
    COMMENT "Batching test files into ${output}" VERBATIM)
endfunction()

# uni_media_build(<target>): a library of real-time media code (MEDIA_BUILD).
function(uni_media_build name)
  target_compile_options(${name} PRIVATE ${UNI_MEDIA_BUILD_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM uni_pch_library_media)
endfunction()

# C sources take neither the C++ precompiled header nor a unity batch.
function(uni_skip_pch)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                              SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# uni_batched_library(<target> [QUICK_BUILD|MEDIA_BUILD|QT]): a library is
# compiled UNI_UNITY_BATCH sources to a unit, on the shared precompiled header
# of its kind (QT: the Qt one, which needs -fPIC). uni_subsystem gives it to
# every subsystem; the libraries made with add_library (the test bed, the
# tools' parts) call it themselves and keep their own options and links.
function(uni_batched_library name)
  cmake_parse_arguments(ARG "QUICK_BUILD;MEDIA_BUILD;QT" "" "" ${ARGN})
  if(UNI_UNITY_BATCH GREATER 0)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${UNI_UNITY_BATCH})
    # A class of a batched .cpp with a member of a file-local type looks to
    # the compiler as if a header declared it; it is still one file's.
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  # The standard headers nearly every file includes are parsed once.
  if(ARG_QUICK_BUILD)
    target_compile_options(${name} PRIVATE ${UNI_QUICK_BUILD_OPTIONS})
    target_precompile_headers(${name} REUSE_FROM uni_pch_library_quick)
  elseif(ARG_MEDIA_BUILD)
    uni_media_build(${name})
  elseif(ARG_QT)
    target_precompile_headers(${name} REUSE_FROM uni_pch_library_qt)
  else()
    target_precompile_headers(${name} REUSE_FROM uni_pch_library)
  endif()
endfunction()

function(uni_subsystem name)
  cmake_parse_arguments(ARG "QUICK_BUILD;MEDIA_BUILD" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/tests/")
  if(NOT sources)
    # A folder whose first sources are still being written links as an empty library.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  set(c_sources ${sources})
  list(FILTER c_sources INCLUDE REGEX "\\.c$")
  if(c_sources)
    uni_skip_pch(${c_sources})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/core)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_QUICK_BUILD)
    uni_batched_library(${name} QUICK_BUILD)
  elseif(ARG_MEDIA_BUILD)
    uni_batched_library(${name} MEDIA_BUILD)
  else()
    uni_batched_library(${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY UNI_SUBSYSTEMS ${name})

  uni_folder_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR} TEST_DEPS ${ARG_TEST_DEPS})
endfunction()

# The tests of a library whose sources lie in folder: folder/tests/*_test.cpp
# with the helpers of folder/tests/support, as one executable <name>_tests
# whose suites ctest runs.
function(uni_folder_tests name folder)
  cmake_parse_arguments(ARG "" "" "TEST_DEPS" ${ARGN})
  if(UNI_BUILD_TESTS AND EXISTS ${folder}/tests)
    file(GLOB tests CONFIGURE_DEPENDS ${folder}/tests/*_test.cpp)
    file(GLOB helpers CONFIGURE_DEPENDS ${folder}/tests/support/*.cpp)
    if(tests)
      set(target ${name}_tests)
      if(UNI_TEST_BATCH GREATER 0)
        uni_test_batches(${target} batches ${tests})
        # The test files stay listed (for editors), compiled through their batches.
        set_source_files_properties(${tests} PROPERTIES HEADER_FILE_ONLY ON)
        add_executable(${target} ${batches} ${tests} ${helpers})
        add_dependencies(${target} ${target}_batches)
      else()
        add_executable(${target} ${tests} ${helpers})
      endif()
      target_include_directories(${target} PRIVATE ${folder}/tests)
      target_link_libraries(${target} PRIVATE ${name} ${ARG_TEST_DEPS} core_testsupport
                            GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target} PRIVATE
        UNI_TEST_DATA_DIR="${folder}/tests/data"
        UNI_TEST_SOURCE_DIR="${folder}/tests")
      target_compile_options(${target} PRIVATE ${UNI_TEST_COMPILE_OPTIONS})
      # GoogleTest and the standard headers are parsed once.
      target_precompile_headers(${target} REUSE_FROM uni_pch_tests)
      if(NOT UNI_TSAN)
        # ctest starts the executable once per test: a position-dependent
        # executable has no relocations for the loader to apply at each start.
        target_link_options(${target} PRIVATE -no-pie)
      endif()
      uni_add_test_suites(${target} ENVIRONMENT "UNI_TEST_MODE=1")
    endif()
  endif()
endfunction()
