# The programs an end-to-end suite calls, each with the Debian package that
# has it. A developer configuring by hand gets the suite switched off, with
# the reason printed, where one is missing; under ./run-tests
# (DESKBALL_REQUIRE_TOOLS, from the environment or the cache) a missing tool
# stops the configuration and names the tool and its package, so a run can
# never pass with an end-to-end suite left out.
if(NOT DEFINED DESKBALL_REQUIRE_TOOLS)
  if("$ENV{DESKBALL_REQUIRE_TOOLS}" STREQUAL "1")
    set(DESKBALL_REQUIRE_TOOLS ON)
  else()
    set(DESKBALL_REQUIRE_TOOLS OFF)
  endif()
endif()

# deskball_require_tools(<suite> <result-var> tool=package ...)
# Sets <result-var> to TRUE when every tool is found (a program on PATH, or
# an absolute path that exists); otherwise FALSE, or a fatal error when tools
# are required.
function(deskball_require_tools suite result)
  set(missing)
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 tool)
    list(GET parts 1 package)
    if(IS_ABSOLUTE "${tool}")
      if(NOT EXISTS "${tool}")
        list(APPEND missing "${tool} (package ${package})")
      endif()
    else()
      string(MAKE_C_IDENTIFIER "${tool}" id)
      find_program(DESKBALL_TOOL_${id} ${tool})
      if(NOT DESKBALL_TOOL_${id})
        list(APPEND missing "${tool} (package ${package})")
      endif()
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " text)
    if(DESKBALL_REQUIRE_TOOLS)
      message(FATAL_ERROR "deskball: ${suite} need ${text}: install them (scripts/install-deps test)")
    endif()
    message(STATUS "deskball: ${suite} are off; missing ${text}")
    set(${result} FALSE PARENT_SCOPE)
  else()
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()
