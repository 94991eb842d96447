# Hardening as distributions build their packages, for every target of a Linux build:
# the C library's fortified string and I/O functions in optimised builds, and
# relocations bound at load time and read-only after it. Flags that already choose a
# fortification level (a distribution's CPPFLAGS, a compiler that sets one itself) are
# left to choose it.
if(NOT WIN32)
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE\n#error the flags fortify already\n#endif\nint main() { return 0; }"
    HALVANE_FORTIFY_NOT_SET)
  if(HALVANE_FORTIFY_NOT_SET)
    # Fortification needs an optimised build: without one the C library only warns.
    add_compile_definitions(
      $<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
