# Shared helpers for the project's scripts. Source it; do not run it.

HALVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The packages each purpose needs, and install_for.
source "$HALVANE_ROOT/scripts/lib/packages.sh"

# Installs the Debian packages that are not installed yet, quietly.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  # What apt will bring in, said before anything is installed. The simulation fails
  # where the package lists are missing (a new machine, an architecture just enabled):
  # they are fetched, and it runs again.
  local plan
  if ! plan=$(describe_install "${missing[@]}"); then
    $sudo apt-get update -qq -o DPkg::Lock::Timeout=900 </dev/null >/dev/null || true
    plan=$(describe_install "${missing[@]}") || plan=
  fi
  echo "installing: ${missing[*]}"
  [ -z "$plan" ] || echo "  $plan"
  # No questions: packages that an install upgrades keep their configuration files.
  # Another install running at the same time holds dpkg's lock: wait for it.
  local install=($sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends
    -o DPkg::Lock::Timeout=900
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
  if ! "${install[@]}" "${missing[@]}" </dev/null >/dev/null 2>&1; then
    $sudo apt-get update -qq -o DPkg::Lock::Timeout=900 </dev/null >/dev/null
    "${install[@]}" "${missing[@]}" </dev/null >/dev/null
  fi
}

# Prints one line on what installing the packages given brings in, as apt plans it:
# how many packages in all (with what they need), how much to download at most (what
# apt's cache holds already is not fetched again) and how much disk they take. Fails
# when apt cannot plan the install. Needs no root: apt-get only simulates.
describe_install() {
  local plan packages
  plan=$(LC_ALL=C apt-get install -s -qq --no-install-recommends "$@" 2>/dev/null </dev/null) || return 1
  # "Inst NAME [OLD] (VERSION ARCHIVE [ARCH])": a foreign architecture's package by
  # NAME:ARCH, so that apt-cache shows that one.
  packages=$(awk -v native="$(dpkg --print-architecture)" '$1 == "Inst" {
      arch = $NF; gsub(/[][()]/, "", arch)
      print (arch == native || arch == "all") ? $2 : $2 ":" arch
    }' <<<"$plan")
  [ -n "$packages" ] || return 0
  # shellcheck disable=SC2086
  LC_ALL=C apt-cache show --no-all-versions $packages 2>/dev/null | awk -v count="$(wc -l <<<"$packages")" '
    function size(bytes) {
      if (bytes >= 1e9) return sprintf("%.1f GB", bytes / 1e9)
      return sprintf("%.0f MB", bytes / 1e6)
    }
    $1 == "Size:" { download += $2 }
    $1 == "Installed-Size:" { disk += $2 * 1024 }
    END {
      printf "%d packages with what they need: up to %s to download, about %s on disk\n",
        count, size(download), size(disk)
    }'
}

# Enables a foreign dpkg architecture (i386 for 32-bit Wine) unless it is already. Its
# package lists arrive with the apt-get update that ensure_packages runs when an
# install fails for want of them.
ensure_architecture() {
  local enabled sudo=
  enabled=$(dpkg --print-foreign-architectures)
  grep -qx "$1" <<<"$enabled" && return 0
  echo "enabling architecture: $1"
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo dpkg --add-architecture "$1"
}

# Configures a preset's tree: cmake --preset PRESET [ARGS...], with -B DIR among the
# arguments where the tree is not build/PRESET. A tree that was configured with
# another generator (the presets used Makefiles before Ninja) is configured afresh,
# since CMake does not change a tree's generator in place.
configure_preset() {
  local tree=build/$1 arg previous= fresh=()
  for arg in "$@"; do
    [ "$previous" = -B ] && tree=$arg
    previous=$arg
  done
  [[ "$tree" == /* ]] || tree=$HALVANE_ROOT/$tree
  if [ -f "$tree/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$tree/CMakeCache.txt"; then
    fresh=(--fresh)
  fi
  cmake --preset "$@" "${fresh[@]}"
}

# Parallel build jobs: HALVANE_JOBS, else every core, but at least 2.
build_jobs() {
  local n=${HALVANE_JOBS:-}
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || n=$(nproc 2>/dev/null || echo 2)
  [ "$n" -ge 2 ] || n=2
  echo "$n"
}

# Runs a command with its output in a log, and shows the log's end only on failure.
quietly() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    echo "failed: $*" >&2
    tail -n 60 "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
