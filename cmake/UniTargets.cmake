# One static library per subsystem folder: every .cpp/.c directly in the folder
# is part of it; tests/*.cpp each become one GoogleTest executable.
#
#   uni_subsystem(core_base DEPS Threads::Threads)
function(uni_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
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
    foreach(test_source ${tests})
      get_filename_component(test_name ${test_source} NAME_WE)
      set(target ${name}_${test_name})
      add_executable(${target} ${test_source} ${helpers})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${target} PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target} PRIVATE
        UNI_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        UNI_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "UNI_TEST_MODE=1")
    endforeach()
  endif()
endfunction()
