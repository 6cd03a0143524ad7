# One static library per subsystem folder: every .cpp/.c below the folder
# (its mechanism subfolders included, its tests/ excluded) is part of it.
# All of tests/*_test.cpp (with tests/support/*.cpp) form one GoogleTest
# executable per folder, <library>_tests; ctest still lists every test.
#
#   uni_subsystem(core_base DEPS Threads::Threads)
function(uni_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/tests/")
  if(NOT sources)
    # A folder whose first sources are still being written links as an empty library.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/core)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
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
      # GoogleTest and the standard headers are parsed once per executable.
      target_precompile_headers(${target} PRIVATE
        <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <thread> <atomic> <mutex>)
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "UNI_TEST_MODE=1")
    endif()
  endif()
endfunction()
