# Installation and packages of the shared library: the public header, the library,
# a CMake package (find_package(Halvane) gives Halvane::halvane), halvane.pc and
# halvane-meter. Three install components, one per Debian package:
#   runtime      the shared library (libhalvane0)
#   development  header, .so link, halvane.pc, the CMake package (libhalvane-dev)
#   tools        halvane-meter and its manual page (halvane-tools)
# scripts/package makes the Debian packages (packaging/debian) from a Linux tree and
# the zip (CPack) from a Windows tree.
if(NOT TARGET halvane)
  return()
endif()

# Debian's multiarch directory, lib/<triplet>, so that the packages of several
# architectures install side by side; the triplet is the one CMake found for the
# compiler, else the compiler's own answer (a cross compiler knows its triplet). Chosen
# once per tree, in place of GNUInstallDirs' default also in a tree configured before;
# a CMAKE_INSTALL_LIBDIR given on the command line stays.
if(NOT WIN32 AND NOT HALVANE_LIBDIR_CHOSEN)
  get_property(halvane_libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR halvane_libdir_help MATCHES "^Object code libraries \\(")
    set(halvane_triplet ${CMAKE_LIBRARY_ARCHITECTURE})
    if(NOT halvane_triplet)
      execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch
        OUTPUT_VARIABLE halvane_triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(halvane_triplet MATCHES "^[a-z0-9_]+-[a-z0-9_-]+$")
      set(CMAKE_INSTALL_LIBDIR lib/${halvane_triplet} CACHE PATH "Object code libraries (lib/<multiarch triplet>)"
        FORCE)
    endif()
  endif()
  set(HALVANE_LIBDIR_CHOSEN ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR has been chosen for this tree")
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HALVANE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Halvane)
set(HALVANE_SUMMARY "Live audio capture turned into band levels")

install(TARGETS halvane EXPORT HalvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/halvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)

install(EXPORT HalvaneTargets NAMESPACE Halvane:: DESTINATION ${HALVANE_CMAKE_PACKAGE_DIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/HalvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/HalvaneConfig.cmake
  INSTALL_DESTINATION ${HALVANE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/HalvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/HalvaneConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/HalvaneConfigVersion.cmake
  DESTINATION ${HALVANE_CMAKE_PACKAGE_DIR} COMPONENT development)

# halvane.pc, written when it is installed, for the prefix it is installed to
# (packaging/HalvanePcFile.cmake says how).
set(HALVANE_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(HALVANE_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(HALVANE_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(HALVANE_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
endif()
file(RELATIVE_PATH HALVANE_PC_UP /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" HALVANE_PC_UP "${HALVANE_PC_UP}")
install(CODE "
  set(HALVANE_SUMMARY [[${HALVANE_SUMMARY}]])
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  set(HALVANE_PC_LIBDIR [[${HALVANE_PC_LIBDIR}]])
  set(HALVANE_PC_INCLUDEDIR [[${HALVANE_PC_INCLUDEDIR}]])
  set(HALVANE_PC_UP [[${HALVANE_PC_UP}]])
  set(HALVANE_PC_TEMPLATE [[${PROJECT_SOURCE_DIR}/packaging/halvane.pc.in]])
  set(HALVANE_PC_OUTPUT_DIR [[${PROJECT_BINARY_DIR}/packaging/installed]])
  set(HALVANE_PC_INSTALL_DIR [[${CMAKE_INSTALL_LIBDIR}/pkgconfig]])
  include([[${PROJECT_SOURCE_DIR}/packaging/HalvanePcFile.cmake]])
" COMPONENT development)

# halvane-meter installs itself, in the component `tools` (examples/meter).

set(CPACK_PACKAGE_NAME halvane)
set(CPACK_PACKAGE_VENDOR "Halvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${HALVANE_SUMMARY})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/")

if(WIN32)
  # The zip a Windows developer unpacks: the DLL and the meter in bin/, the import
  # library for Microsoft's linker (halvane.lib, made from halvane.def) and mingw-w64's
  # (libhalvane.dll.a) in lib/, the header, the C example, the readme and the licence.
  set(CPACK_GENERATOR ZIP)
  install(FILES ${HALVANE_DEF_FILE} ${HALVANE_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt DESTINATION . RENAME README.txt
    COMPONENT runtime)
  # The C example the readme's build lines compile.
  install(FILES ${PROJECT_SOURCE_DIR}/examples/c/levels.c DESTINATION examples COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT runtime)
else()
  # The Linux packages come from packaging/debian; CPack makes the source archive.
  set(CPACK_GENERATOR TGZ)
endif()

include(CPack)
