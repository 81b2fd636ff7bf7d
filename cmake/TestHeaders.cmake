# Precompiled Qt Test for the test programs. <QTest> brings in Qt Gui's, Qt Widgets' and
# Qt Network's helpers for whichever of those modules a test is compiled with, so the
# tests share one precompiled set for each set of Qt modules they reach.

# Qt Test also defines each folder's own paths for QFINDTESTDATA, which no test uses and
# which would make every folder's set its own.
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)

# The Qt modules whose definitions reach TARGET's sources: its own links and what those
# pass on (a static library's private links pass on nothing).
function(fernol_qt_modules target out)
  set(seen "")
  set(modules "")
  set(todo ${target})
  while(NOT todo STREQUAL "")
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt6::(.+)$")
      list(APPEND modules ${CMAKE_MATCH_1})
    endif()
    if(t STREQUAL target)
      get_target_property(links ${t} LINK_LIBRARIES)
    else()
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS links)
      if(links AND NOT link MATCHES "\\$<")
        list(APPEND todo ${link})
      endif()
    endforeach()
  endwhile()
  list(SORT modules)
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

# Gives TARGET the precompiled set of its Qt modules, made by the first test that needs it.
function(fernol_use_test_headers target)
  fernol_qt_modules(${target} modules)
  list(JOIN modules _ key)
  set(pch fernol_test_pch_${key})
  if(NOT TARGET ${pch})
    add_library(${pch} STATIC ${PROJECT_SOURCE_DIR}/cmake/PrecompiledQtCore.cpp)
    set_target_properties(${pch} PROPERTIES AUTOMOC OFF)
    list(TRANSFORM modules PREPEND Qt6::)
    target_link_libraries(${pch} PRIVATE ${modules})
    target_precompile_headers(${pch} PRIVATE ${FERNOL_PCH_HEADERS} <QTest>)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()
