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
  echo "installing: ${missing[*]}"
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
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
