# halvane_man_page(TARGET EXTRA): TARGET's manual page, made from its --help whenever
# the program or the script changes (tools/man-from-help.sh), with the roff of EXTRA
# appended; installed with the program, as the component `tools`.
function(halvane_man_page target extra)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  set(script ${PROJECT_SOURCE_DIR}/tools/man-from-help.sh)
  add_custom_command(OUTPUT ${page}
    COMMAND ${script} ${PROJECT_VERSION} ${extra} ${page} $<TARGET_FILE:${target}> ${CMAKE_CROSSCOMPILING_EMULATOR}
    DEPENDS ${target} ${script} ${extra}
    COMMENT "Manual page of ${target} from its --help"
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page})
  include(GNUInstallDirs)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()
