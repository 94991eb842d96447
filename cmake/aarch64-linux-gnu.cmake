# Cross-build for 64-bit ARM Linux (Raspberry Pi OS and Debian arm64 among others)
# with Debian's g++-aarch64-linux-gnu, against the arm64 libraries that Debian's
# multiarch installs beside the host's (libpulse-dev:arm64, libasound2-dev:arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HALVANE_CROSS_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${HALVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${HALVANE_CROSS_TRIPLE}-g++)
# Multiarch keeps the arm64 libraries in /usr/lib/aarch64-linux-gnu and their .pc
# files beside them; the triplet's pkg-config looks only there and in /usr/share.
set(CMAKE_LIBRARY_ARCHITECTURE ${HALVANE_CROSS_TRIPLE})
set(PKG_CONFIG_EXECUTABLE /usr/bin/${HALVANE_CROSS_TRIPLE}-pkg-config CACHE FILEPATH "pkg-config for arm64")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Test programs run under QEMU's user-mode emulation; -L / gives it the arm64 loader
# and libraries that multiarch installs on this system.
find_program(HALVANE_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(HALVANE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVANE_QEMU_AARCH64} -L /)
endif()
