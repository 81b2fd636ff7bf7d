# Run by `cmake --install` (and CPack): writes the systemd units with the programs'
# installed paths, known only now. Set before: FERNOL_UNITS, FERNOL_UNITS_SOURCE,
# FERNOL_SYSTEMD_DIR, FERNOL_BINDIR (relative to the prefix) and FERNOL_CLSID.
set(FERNOL_BINDIR "${CMAKE_INSTALL_PREFIX}/${FERNOL_BINDIR}")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(FERNOL_KEY_FILE /etc/fernol/fernol.key)
else()
  set(FERNOL_KEY_FILE "${CMAKE_INSTALL_PREFIX}/etc/fernol/fernol.key")
endif()
if(IS_ABSOLUTE "${FERNOL_SYSTEMD_DIR}")
  set(unit_dir "$ENV{DESTDIR}${FERNOL_SYSTEMD_DIR}")
else()
  set(unit_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${FERNOL_SYSTEMD_DIR}")
endif()
foreach(unit IN LISTS FERNOL_UNITS)
  message(STATUS "Installing: ${unit_dir}/${unit}")
  configure_file("${FERNOL_UNITS_SOURCE}/${unit}.in" "${unit_dir}/${unit}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit_dir}/${unit}")
endforeach()
