# One static library per subsystem folder: every .cpp/.c below the folder
# (its mechanism subfolders included, its tests/ excluded) is part of it.
# All of tests/*_test.cpp (with tests/support/*.cpp) form one GoogleTest
# executable per folder, <library>_tests; ctest lists one entry per suite.
#
#   uni_subsystem(core_base DEPS Threads::Threads)

include(${CMAKE_CURRENT_LIST_DIR}/UniTestSuites.cmake)

# Precompiled for every library and test executable. C sources take none
# (uni_skip_pch marks them).
set(UNI_STD_PCH <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
    <functional> <map> <memory> <mutex> <string> <thread> <vector>)

function(uni_skip_pch)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
function(uni_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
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
  # The standard headers nearly every file includes are parsed once per library.
  target_precompile_headers(${name} PRIVATE ${UNI_STD_PCH})
  set_property(GLOBAL APPEND PROPERTY UNI_SUBSYSTEMS ${name})

  if(UNI_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
    if(tests)
      set(target ${name}_tests)
      add_executable(${target} ${tests} ${helpers})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${target} PRIVATE ${name} ${ARG_TEST_DEPS} core_testsupport
                            GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target} PRIVATE
        UNI_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        UNI_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
      # Test bodies are mostly assertion macros: optimising them was most of
      # the build's time and buys the run little. The libraries they test keep
      # the build's optimisation.
      target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
      # GoogleTest and the standard headers are parsed once per executable.
      target_precompile_headers(${target} PRIVATE
        ${UNI_STD_PCH} <gtest/gtest.h> <gmock/gmock.h>)
      if(NOT UNI_TSAN)
        # ctest starts the executable once per test: a position-dependent
        # executable has no relocations for the loader to apply at each start.
        target_link_options(${target} PRIVATE -no-pie)
      endif()
      uni_add_test_suites(${target} ENVIRONMENT "UNI_TEST_MODE=1")
    endif()
  endif()
endfunction()
