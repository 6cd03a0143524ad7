# One ctest entry per GoogleTest suite: the test executable runs once per
# suite (--gtest_filter=Suite.*) instead of once per test, which saves a
# sanitizer start-up and exit scan for every test. The suites are listed when
# ctest starts, from the built executable, and cached until it is rebuilt.
#
#   uni_add_test_suites(core_base_tests ENVIRONMENT "UNI_TEST_MODE=1")

set(UNI_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/UniTestSuitesList.cmake)

function(uni_add_test_suites target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(UNI_SUITES_TARGET [==[${target}]==])
set(UNI_SUITES_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(UNI_SUITES_FILE [==[${suites_file}]==])
set(UNI_SUITES_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(UNI_SUITES_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
set(UNI_SUITES_RESULTS_DIR [==[${CMAKE_BINARY_DIR}/test-results]==])
include([==[${UNI_TEST_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
