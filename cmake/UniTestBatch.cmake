# Run at build time (cmake -P) for one batch of a test executable: writes
# OUTPUT, one translation unit that compiles every file of SOURCES
# (|-separated). Each test file goes into a namespace of its own, so the
# helpers that test files keep in anonymous namespaces (and their
# using-directives) never meet those of another file of the batch. The file's
# leading preprocessor lines (its #includes) are repeated before its
# namespace, so that headers are parsed at file scope; inside the namespace
# their include guards make them empty.
string(REPLACE "|" ";" sources "${SOURCES}")
# A fixture in a file's anonymous namespace is the base of that file's tests:
# harmless here, since the enclosing namespace is the file's own.
string(CONCAT text "// Generated from the test files below; edit those.\n"
       "#pragma GCC diagnostic ignored \"-Wsubobject-linkage\"\n")
foreach(source IN LISTS sources)
  get_filename_component(stem "${source}" NAME_WE)
  string(MAKE_C_IDENTIFIER "${stem}" id)
  file(STRINGS "${source}" lines)
  set(head "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|//|/\\*|\\*|$)")
      string(APPEND head "${line}\n")
    else()
      break()
    endif()
  endforeach()
  string(APPEND text "\n${head}namespace uni_test_batch_${id} {\n#include \"${source}\"\n}\n")
endforeach()
# Unchanged batches keep their time stamp.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
