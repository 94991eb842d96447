# Cross-build for 32-bit Windows with mingw-w64; test programs run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HALVANE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Doubles in SSE2 registers, as on x86-64. x87 arithmetic keeps 80-bit intermediates,
# which changes the filter designs and band powers away from the reference values.
# 32-bit hosts may call in with the stack aligned to 4 bytes only: functions that keep
# SSE values on the stack realign it themselves.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
