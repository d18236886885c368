# Fails when the window module defines program symbols (namespace tw) other
# than its own (tw::window): it must reach the program only through its C
# table, never by linking a layer a second time.
# Usage: cmake -DNM=… -DMODULE=… -P check_module_symbols.cmake
execute_process(COMMAND ${NM} -C --defined-only ${MODULE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(foreign "")
set(own 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "tw::")
    continue()
  endif()
  # "ADDRESS TYPE NAME"; a name may also mention program types in its
  # template arguments, which must be the module's own as well.
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  string(REPLACE "tw::window::" "" rest "${name}")
  if(rest MATCHES "tw::")
    string(APPEND foreign "  ${name}\n")
  else()
    math(EXPR own "${own} + 1")
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "The window module defines program symbols that are not its own:\n${foreign}")
endif()
if(own EQUAL 0)
  message(FATAL_ERROR "No tw::window symbols in ${MODULE}: is it the window module?")
endif()
message(STATUS "window module: ${own} symbols of its own, none of the program's")
