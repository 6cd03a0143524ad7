# Run by ctest (through uni_add_test_suites): adds one test per suite of a
# GoogleTest executable. Suites whose names begin with DISABLED_ are left out.
if(NOT EXISTS "${UNI_SUITES_EXECUTABLE}")
  # Not built: a test that fails and says so.
  add_test("${UNI_SUITES_TARGET}_NOT_BUILT" "${UNI_SUITES_EXECUTABLE}")
  return()
endif()

set(UNI_SUITE_COSTS_FILE "${CMAKE_CURRENT_LIST_DIR}/UniSuiteCosts.txt")
if(NOT EXISTS "${UNI_SUITES_FILE}" OR "${UNI_SUITES_EXECUTABLE}" IS_NEWER_THAN "${UNI_SUITES_FILE}"
   OR "${UNI_SUITE_COSTS_FILE}" IS_NEWER_THAN "${UNI_SUITES_FILE}")
  # Known costs of slow suites ("Suite seconds" lines): ctest starts those first.
  # "Suite seconds alone": a suite that plays and records in real time, run
  # with no other test beside it so that a loaded machine cannot starve it.
  file(STRINGS "${UNI_SUITE_COSTS_FILE}" cost_lines REGEX "^[A-Za-z0-9_/]+ [0-9.]+( alone)?$")
  foreach(cost_line IN LISTS cost_lines)
    string(REPLACE " " ";" cost_pair "${cost_line}")
    list(GET cost_pair 0 cost_suite)
    list(GET cost_pair 1 cost_seconds)
    set("uni_cost_${cost_suite}" "${cost_seconds}")
    list(LENGTH cost_pair cost_fields)
    if(cost_fields EQUAL 3)
      set("uni_alone_${cost_suite}" ON)
    endif()
  endforeach()
  execute_process(COMMAND "${UNI_SUITES_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${UNI_SUITES_WORKING_DIRECTORY}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                  TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${UNI_SUITES_EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}")
  endif()
  # Suite lines start in the first column ("Suite." or "Prefix/Suite.  # ..."),
  # test lines are indented.
  string(REGEX MATCHALL "(^|\n)[A-Za-z0-9_/]+\\." suite_lines "${listing}")
  set(script "")
  foreach(line IN LISTS suite_lines)
    string(REGEX REPLACE "^\n?(.*)\\.$" "\\1" suite "${line}")
    if(suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${UNI_SUITES_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES\n"
      "  WORKING_DIRECTORY [==[${UNI_SUITES_WORKING_DIRECTORY}]==]\n"
      "  ENVIRONMENT [==[${UNI_SUITES_ENVIRONMENT}]==])\n")
    if(DEFINED "uni_cost_${suite}")
      string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES COST ${uni_cost_${suite}})\n")
    endif()
    if(uni_alone_${suite})
      string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES RUN_SERIAL ON)\n")
    endif()
  endforeach()
  file(WRITE "${UNI_SUITES_FILE}" "${script}")
endif()
include("${UNI_SUITES_FILE}")
