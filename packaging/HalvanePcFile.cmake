# Run at install time by the install rule of halvane.pc (cmake/HalvanePackaging.cmake),
# which sets HALVANE_PC_* first: writes halvane.pc for the prefix being installed to,
# and installs it.
#
# A tree installed with --prefix DIR finds its prefix from the file's own place
# (pcfiledir), so it stays right when moved. A staged install (DESTDIR, as for a
# package) lands at the prefix itself, and so does one into /usr: those name the
# prefix, so that pkg-config gives no -I or -L for the system's own directories.
if(NOT "$ENV{DESTDIR}" STREQUAL "" OR CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  string(REGEX REPLACE "(.)/$" "\\1" HALVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  set(HALVANE_PC_PREFIX "\${pcfiledir}/${HALVANE_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${HALVANE_PC_${dir}}")
    set(HALVANE_PC_${dir} "\${prefix}/${HALVANE_PC_${dir}}")
  endif()
endforeach()
# One file per destination, so that installs to two places at once do not share it.
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(written ${HALVANE_PC_OUTPUT_DIR}/${destination}/halvane.pc)
configure_file(${HALVANE_PC_TEMPLATE} ${written} @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${HALVANE_PC_INSTALL_DIR}" TYPE FILE FILES ${written})
