# The Debian packages the scripts need, one list per purpose, in one place. Source it
# after common.sh; every script installs through install_for with the purposes it has.
#
#   build    configure and build the release preset: the library, halvane-meter,
#            halvane-sync (Boost.Beast's headers for its web server) and the tests'
#            programs (what `cmake --preset release` needs)
#   server   a private sound server and the signals played into it (demo, soak, tests)
#   client   the signals and the client tools alone, for a server that runs already
#            (the demo on a machine whose own server answers)
#   tests    what the tests run beyond the build and the server (among them the peers
#            the tools are checked against: liblo's oscdump, aubio's aubioonset, strace,
#            Chromium for the web page, with Node 20 and npm to drive it)
#   windows  the windows and windows32 presets and Wine to run them (32-bit Wine comes
#            from the i386 architecture, enabled on demand)
#   fuzz     the fuzz preset's clang and libFuzzer (with build: it configures the tree)
#   bench    the bench preset's Google Benchmark and the alternatives measured (with build),
#            cava among them
#   picture  the README's picture of the meter (scripts/picture): a terminal of its
#            own to draw in, and Python to turn it into an image
#   arm64    the linux-arm64 preset's cross compiler, the arm64 libraries it links
#            (multiarch; the arm64 architecture is enabled on demand) and QEMU to run
#            its tests

HALVANE_PACKAGES_build=(cmake ninja-build make g++ pkg-config libpulse-dev libasound2-dev libgtest-dev libboost-dev)
HALVANE_PACKAGES_server=(pulseaudio pulseaudio-utils sox)
HALVANE_PACKAGES_client=(pulseaudio-utils sox)
HALVANE_PACKAGES_tests=(valgrind libasound2-plugins dpkg-dev python3-pytest python3-numpy debhelper lintian lld-14
  python3-build python3-wheel python3-setuptools python3-venv pipewire pipewire-pulse wireplumber dbus-daemon
  strace liblo-tools aubio-tools iproute2 chromium nodejs systemd)
HALVANE_PACKAGES_windows=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 googletest wine wine64 wine32:i386)
HALVANE_PACKAGES_fuzz=(clang-14 libclang-rt-14-dev llvm-14)
HALVANE_PACKAGES_bench=(libbenchmark-dev libfftw3-dev libaubio-dev cava python3-numpy)
HALVANE_PACKAGES_picture=(tmux python3)
HALVANE_PACKAGES_arm64=(g++-aarch64-linux-gnu qemu-user-static libpulse-dev:arm64 libasound2-dev:arm64
  libstdc++6:arm64 pkgconf:arm64)

# Prints the packages of the purposes given, one a line.
packages_for() {
  local purpose list
  for purpose in "$@"; do
    list="HALVANE_PACKAGES_$purpose[@]"
    [ -n "$(declare -p "HALVANE_PACKAGES_$purpose" 2>/dev/null)" ] || {
      echo "packages.sh: no purpose $purpose" >&2
      return 1
    }
    printf '%s\n' "${!list}"
  done
}

# Installs what the purposes given need and is not installed yet.
install_for() {
  local packages
  packages=$(packages_for "$@") || return 1
  # Packages of a foreign architecture need it enabled first.
  if grep -q ':i386$' <<<"$packages"; then ensure_architecture i386; fi
  if grep -q ':arm64$' <<<"$packages"; then ensure_architecture arm64; fi
  # shellcheck disable=SC2046
  ensure_packages $(sort -u <<<"$packages")
}
