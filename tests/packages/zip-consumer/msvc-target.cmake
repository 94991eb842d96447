# Microsoft's toolchain as clang 14 gives it: the *-windows-msvc target, the compiler
# CMake takes for one that simulates MSVC. HALVANE_MSVC_TARGET is the triple
# (x86_64-pc-windows-msvc, i686-pc-windows-msvc). Nothing is linked: no C runtime.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET ${HALVANE_MSVC_TARGET})
set(CMAKE_C_COMPILER_WORKS ON)
