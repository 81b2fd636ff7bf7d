# Fails when an object in OBJECTS defines code others may link to: global or weak
# functions, weak or unique data (its own variant descriptor, read-only data, is fine).
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND nm --defined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* [TWVui] [^\n]*" shared "${symbols}")
  # A pointer to the C++ runtime's unwinding routine, the same in every object that
  # needs one (the sanitizer builds do here): no code of ours.
  list(FILTER shared EXCLUDE REGEX " V DW\\.ref\\.__gxx_personality_v0$")
  if(shared)
    message(FATAL_ERROR "${object} defines code others may link to:\n${shared}")
  endif()
endforeach()
message(STATUS "checked ${OBJECTS}")
