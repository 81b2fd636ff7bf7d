# Fails when an object in OBJECTS defines code others may link to: global or weak
# functions, weak or unique data (its own variant descriptor, read-only data, is fine).
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND nm --defined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* [TWVui] [^\n]*" shared "${symbols}")
  if(shared)
    message(FATAL_ERROR "${object} defines code others may link to:\n${shared}")
  endif()
endforeach()
message(STATUS "checked ${OBJECTS}")
