# pkg_check_modules(... IMPORTED_TARGET) with the same compile line on every
# configure. A package whose flags give an include folder as "-isystem DIR"
# (krb5-gssapi) gets it as an include folder on the first configure but as a
# compile option from the cache on every later one, so the second configure
# changed the command line of every source of the libraries using it, and
# the next build compiled them all again. Moved into the include folders
# here, the flags read the same whichever way the target was made (an
# imported target's include folders are system folders).
include(FindPkgConfig)

macro(uni_pkg_check_modules prefix)
  pkg_check_modules(${prefix} ${ARGN})
  uni_pkg_isystem_to_includes(PkgConfig::${prefix})
endmacro()

function(uni_pkg_isystem_to_includes target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(NOT options)
    return()
  endif()
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT includes)
    set(includes "")
  endif()
  set(kept "")
  set(next_is_folder FALSE)
  foreach(option IN LISTS options)
    if(next_is_folder)
      list(APPEND includes "${option}")
      set(next_is_folder FALSE)
    elseif(option STREQUAL "-isystem")
      set(next_is_folder TRUE)
    elseif(option MATCHES "^-isystem(.+)$")
      list(APPEND includes "${CMAKE_MATCH_1}")
    else()
      list(APPEND kept "${option}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES includes)
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${includes}")
  set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_OPTIONS "${kept}")
endfunction()
