#!/usr/bin/env bash
# The README's set-up on a brand-new Debian 12 machine: a fresh copy of a minbase
# root made from Debian's archive (cached outside the tree, scripts/lib/debian-root),
# holding what a fresh clone of SOURCE holds. In it:
#   scripts/demo --private --plain   shows levels that move for a few seconds, exit 0;
#   scripts/demo --plain             finds no sound server and does the same;
#                                    both ask for no package beyond the build's and
#                                    the server's;
#   scripts/install                  builds the release tree, makes the Debian packages
#                                    and installs them: halvane-sync --version and
#                                    halvane-meter --version answer from /usr/bin;
#   scripts/test --configure-only    says first how many packages it will install, and
#                                    how large they are; installs what the tests need
#                                    (as many as it said, with no input) and configures
#                                    every preset.
#
#   fresh-debian.sh SOURCE
#
# Exit status 77 (skipped) when Debian's archive cannot be reached or this is not run
# as root. HALVANE_FRESH_SECONDS (default 6) is how long each demo shows the meter.
# Downloaded packages are kept in $HALVANE_ROOTS/../apt/SUITE for the next run.
set -euo pipefail

# All in one function, read whole before it runs: edits to this file during a run of
# minutes must not change the run.
main() {
  [ $# -eq 1 ] || { echo "usage: $0 SOURCE" >&2; exit 2; }
  src=$(cd "$1" && pwd)
  debian_root=$src/scripts/lib/debian-root
  suite=bookworm
  seconds=${HALVANE_FRESH_SECONDS:-6}

  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: a Debian root needs root"
    exit 77
  fi
  if ! "$debian_root" reachable "$suite"; then
    echo "skipped: Debian's archive cannot be reached, so no fresh machine can be set up"
    exit 77
  fi

  # Below the other tests that run meanwhile, for the processor and the disk alike.
  renice -n 10 $$ >/dev/null 2>&1 || true
  ionice -c 3 -p $$ >/dev/null 2>&1 || true

  started=$SECONDS
  phase() { echo "[$((SECONDS - started)) s] $*"; }

  phase "base root ($suite)"
  status=0
  base=$("$debian_root" make "$suite") || status=$?
  if [ "$status" -eq 77 ]; then
    echo "skipped: Debian's archive cannot be reached"
    exit 77
  fi
  [ "$status" -eq 0 ] || exit "$status"
  cache=$(dirname "$(dirname "$base")")/apt/$suite

  work=$(mktemp -d "${TMPDIR:-/var/tmp}/halvane-fresh.XXXXXX")
  cleanup() {
    "$debian_root" remove "$work/root" || return
    rm -rf "$work"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM

  phase "a fresh copy of it, with the tree as a fresh clone holds it"
  "$debian_root" copy "$base" "$work/root"
  tree=$work/root/src/halvane
  mkdir -p "$tree"
  git=(git -c safe.directory="$src" -C "$src")
  if "${git[@]}" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # The tracked files as they stand (a file deleted but not yet committed is left out).
    ("${git[@]}" ls-files -z --cached | (cd "$src" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null)) |
      tar -C "$tree" -xf -
  else
    tar -C "$src" --exclude=./build -cf - . | tar -C "$tree" -xf -
  fi
  [ ! -e "$tree/build" ] || { echo "the export holds a build tree" >&2; exit 1; }

  inside() {
    "$debian_root" run "$work/root" --apt-cache "$cache" --cd /src/halvane --env HALVANE_JOBS -- "$@"
  }

  # Levels that move: many lines of one level per band, values in 0..1, several lines
  # unlike each other, and some band well above silence.
  check_levels() {
    local out=$1
    awk -v bands=10 '
      NF == bands && $0 ~ /^[0-9]\.[0-9][0-9]( [0-9]\.[0-9][0-9])*$/ {
        lines++
        if (!($0 in seen)) { seen[$0] = 1; distinct++ }
        for (i = 1; i <= NF; i++) if ($i + 0 > top) top = $i + 0
      }
      END {
        printf "%d lines of levels, %d distinct, highest %.2f\n", lines, distinct, top
        exit !(lines >= 40 && distinct >= 10 && top >= 0.3)
      }' "$out"
  }

  run_demo() {
    local name=$1 expect=$2
    shift 2
    local status=0
    inside scripts/demo "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    if [ "$status" -ne 0 ]; then
      echo "scripts/demo $* exited $status" >&2
      tail -n 30 "$work/$name.out" "$work/$name.err" >&2
      return 1
    fi
    if ! grep -q "$expect" "$work/$name.out"; then
      echo "scripts/demo $* did not say: $expect" >&2
      head -n 5 "$work/$name.out" >&2
      return 1
    fi
    check_levels "$work/$name.out" || {
      echo "scripts/demo $* showed no moving levels:" >&2
      head -n 20 "$work/$name.out" >&2
      return 1
    }
  }

  phase "scripts/demo --private --plain --seconds $seconds"
  run_demo private "starting a private sound server" --private --plain --seconds "$seconds"
  phase "scripts/demo --plain --seconds $seconds (no sound server runs here)"
  run_demo plain "no sound server answers" --plain --seconds "$seconds"

  # The demo asked for the build's packages and, where no server answers, the server's:
  # nothing more (what those need comes with them, marked as installed automatically).
  local unneeded asked
  unneeded=$(source "$src/scripts/lib/packages.sh" && packages_for tests windows fuzz bench arm64 picture)
  asked=$(inside apt-mark showmanual | grep -Fx -f <(echo "$unneeded") || true)
  if [ -n "$asked" ]; then
    echo "scripts/demo installed what it does not need:" $asked >&2
    exit 1
  fi

  # The one command for a user who builds nothing by hand.
  phase "scripts/install"
  status=0
  inside scripts/install >"$work/install.log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "scripts/install exited $status" >&2
    tail -n 40 "$work/install.log" >&2
    exit 1
  fi
  local version program said
  version=$(sed -n 's/^project(Halvane VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  for program in halvane-sync halvane-meter; do
    said=$(inside "/usr/bin/$program" --version) || { echo "/usr/bin/$program does not run after scripts/install" >&2; exit 1; }
    [ "$said" = "$program $version" ] || { echo "/usr/bin/$program --version said '$said'" >&2; exit 1; }
    echo "$said (/usr/bin/$program)"
  done

  phase "scripts/test --configure-only"
  installed() { inside dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'; }
  local before after
  before=$(installed)
  status=0
  inside scripts/test --configure-only >"$work/test.log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "scripts/test --configure-only exited $status" >&2
    tail -n 40 "$work/test.log" >&2
    exit 1
  fi
  # It said, before installing, how many packages it would install and how large they
  # are: as many as it then installed.
  after=$(installed)
  local plan announced
  plan=$(grep -m 1 -E '^  [0-9]+ packages with what they need: up to [0-9.]+ [MG]B to download, about [0-9.]+ [MG]B on disk$' \
    "$work/test.log" || true)
  [ -n "$plan" ] || { head -n 10 "$work/test.log" >&2; echo "scripts/test did not say what it would install" >&2; exit 1; }
  echo "scripts/test said:$plan; it installed $((after - before)) packages"
  announced=${plan#  }
  announced=${announced%% *}
  [ "$announced" -eq $((after - before)) ] ||
    { echo "scripts/test announced $announced packages and installed $((after - before))" >&2; exit 1; }
  for preset in release bench debug tsan windows windows32 linux-arm64 fuzz; do
    [ -f "$tree/build/$preset/CMakeCache.txt" ] || { echo "preset $preset was not configured" >&2; exit 1; }
  done
  phase "done"
}

main "$@"; exit
