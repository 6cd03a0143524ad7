# Run by ctest (through uni_add_test_suites): adds the tests of a GoogleTest
# executable, a slow suite to an entry, quick suites in groups (below).
# Suites whose names begin with DISABLED_ are left out.
if(NOT EXISTS "${UNI_SUITES_EXECUTABLE}")
  # Not built: a test that fails and says so.
  add_test("${UNI_SUITES_TARGET}_NOT_BUILT" "${UNI_SUITES_EXECUTABLE}")
  return()
endif()

# uni_suites_add_entry(<script var> <test name> <gtest filter>)
# Each entry writes GoogleTest's XML report to a file of its own under
# UNI_SUITES_RESULTS_DIR (a group's joined name can be longer than a file name
# may be, so the file is named by its hash): scripts/report-skips.py reads them
# to list every skipped test with its reason.
macro(uni_suites_add_entry script_var name filter)
  string(MD5 entry_hash "${name}")
  set(entry_environment "${UNI_SUITES_ENVIRONMENT}")
  list(APPEND entry_environment "GTEST_OUTPUT=xml:${UNI_SUITES_RESULTS_DIR}/${entry_hash}.xml")
  string(APPEND ${script_var}
    "add_test([==[${name}]==] [==[${UNI_SUITES_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES\n"
    "  WORKING_DIRECTORY [==[${UNI_SUITES_WORKING_DIRECTORY}]==]\n"
    "  ENVIRONMENT [==[${entry_environment}]==])\n")
endmacro()

set(UNI_SUITE_COSTS_FILE "${CMAKE_CURRENT_LIST_DIR}/UniSuiteCosts.txt")
if(NOT EXISTS "${UNI_SUITES_FILE}" OR "${UNI_SUITES_EXECUTABLE}" IS_NEWER_THAN "${UNI_SUITES_FILE}"
   OR "${UNI_SUITE_COSTS_FILE}" IS_NEWER_THAN "${UNI_SUITES_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${UNI_SUITES_FILE}")
  # Known costs of slow suites ("Suite seconds" lines): ctest starts those first.
  # "Suite seconds alone": a suite whose timing a loaded machine would upset,
  # or which would upset its neighbours', run with no other test beside it.
  # "Suite seconds sound-server": a suite that plays and records in real
  # time through a sound server of its own but takes little CPU: it runs
  # beside other tests, never beside another such suite.
  # "Suite seconds real-time": a suite of whole calls on many threads or
  # processes that measures their audio as it plays: beside other tests, never
  # beside another real-time or sound-server suite, since two of them at once
  # starve each other's audio threads.
  file(STRINGS "${UNI_SUITE_COSTS_FILE}" cost_lines REGEX "^[A-Za-z0-9_/]+ [0-9.]+( alone| sound-server| real-time)?$")
  foreach(cost_line IN LISTS cost_lines)
    string(REPLACE " " ";" cost_pair "${cost_line}")
    list(GET cost_pair 0 cost_suite)
    list(GET cost_pair 1 cost_seconds)
    set("uni_cost_${cost_suite}" "${cost_seconds}")
    list(LENGTH cost_pair cost_fields)
    if(cost_fields EQUAL 3)
      list(GET cost_pair 2 "uni_neighbours_${cost_suite}")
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
  # Quick suites run eight to a process: a start of a sanitized executable and
  # its leak scan at exit cost more than most suites take. Suites with a known
  # cost keep an entry of their own (ctest starts them first), and concurrency
  # suites are grouped only with each other, so a group stays a Threads group.
  # A group's name joins its suites' names: -R Threads or -R <Suite> still
  # selects it.
  set(UNI_SUITES_PER_GROUP 8)
  set(script "")
  set(quick_plain "")
  set(quick_threads "")
  foreach(line IN LISTS suite_lines)
    string(REGEX REPLACE "^\n?(.*)\\.$" "\\1" suite "${line}")
    if(suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    if(DEFINED "uni_cost_${suite}")
      uni_suites_add_entry(script "${suite}" "${suite}.*")
      string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES COST ${uni_cost_${suite}})\n")
      if("${uni_neighbours_${suite}}" STREQUAL "alone")
        string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES RUN_SERIAL ON)\n")
      elseif("${uni_neighbours_${suite}}" STREQUAL "sound-server")
        string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES RESOURCE_LOCK \"sound-server;real-time\")\n")
      elseif("${uni_neighbours_${suite}}" STREQUAL "real-time")
        string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES RESOURCE_LOCK real-time)\n")
      endif()
    elseif(suite MATCHES "Threads")
      list(APPEND quick_threads "${suite}")
    else()
      list(APPEND quick_plain "${suite}")
    endif()
  endforeach()
  foreach(kind IN ITEMS quick_plain quick_threads)
    set(group "")
    list(LENGTH ${kind} remaining)
    foreach(suite IN LISTS ${kind})
      list(APPEND group "${suite}")
      math(EXPR remaining "${remaining} - 1")
      list(LENGTH group size)
      if(size EQUAL UNI_SUITES_PER_GROUP OR remaining EQUAL 0)
        list(JOIN group "+" name)
        list(TRANSFORM group APPEND ".*")
        list(JOIN group ":" filter)
        uni_suites_add_entry(script "${name}" "${filter}")
        set(group "")
      endif()
    endforeach()
  endforeach()
  file(WRITE "${UNI_SUITES_FILE}" "${script}")
endif()
include("${UNI_SUITES_FILE}")
