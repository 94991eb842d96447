# Installation and packages of the shared library: the public header, the library,
# a CMake package (find_package(Halvane) gives Halvane::halvane) and halvane.pc.
# CPack makes a Debian package on Linux and a zip on Windows.
if(NOT TARGET halvane)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HALVANE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Halvane)
set(HALVANE_SUMMARY "Live audio capture turned into band levels")

install(TARGETS halvane EXPORT HalvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/halvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT HalvaneTargets NAMESPACE Halvane:: DESTINATION ${HALVANE_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/HalvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/HalvaneConfig.cmake
  INSTALL_DESTINATION ${HALVANE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/HalvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/HalvaneConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/HalvaneConfigVersion.cmake
  DESTINATION ${HALVANE_CMAKE_PACKAGE_DIR})

# halvane.pc finds the prefix from its own place, so it stays right wherever the tree
# is installed (cmake --install --prefix, a package's /usr).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(HALVANE_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(HALVANE_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(HALVANE_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH HALVANE_PC_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" HALVANE_PC_PREFIX "\${pcfiledir}/${HALVANE_PC_PREFIX}")
  set(HALVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(HALVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/halvane.pc.in ${PROJECT_BINARY_DIR}/packaging/halvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/halvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME halvane)
set(CPACK_PACKAGE_VENDOR "Halvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${HALVANE_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION [[
A small library with a plain C interface: a host picks a capture device,
starts capture with a list of band centre frequencies and polls one level per
band on a self-adjusting 0-to-1 scale.]])
set(HALVANE_PACKAGE_CONTACT "Halvane developers <halvane@localhost>" CACHE STRING
  "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT ${HALVANE_PACKAGE_CONTACT})
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt DESTINATION . RENAME README.txt)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME libhalvane)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # Depends from the libraries the .so links (libpulse0, libc6, libstdc++6, ...);
  # needs dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()

include(CPack)
