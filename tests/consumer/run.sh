#!/usr/bin/env bash
# Installs a built Linux tree into a temporary prefix, moves the prefix elsewhere (the
# installed package files must not depend on where they were installed), then builds
# the consumer program against it and runs it.
#
#   run.sh cmake|pkg-config BUILD-TREE VERSION
#
# cmake: through find_package(Halvane VERSION) and Halvane::halvane; a request for the
# next major version must be refused. pkg-config: through halvane.pc.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 cmake|pkg-config BUILD-TREE VERSION" >&2; exit 2; }
way=$1 tree=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command with its output in a log, shown only on failure.
logged() {
  local log=$1
  shift
  "$@" >"$work/$log.log" 2>&1 || { cat "$work/$log.log" >&2; return 1; }
}

logged install cmake --install "$tree" --prefix "$work/staging"
mv "$work/staging" "$work/prefix"
prefix=$work/prefix
# No sound server is reachable: the consumer must still get sane answers.
export PULSE_SERVER=unix:$work/no-server

case $way in
  cmake)
    logged configure cmake -S "$here" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DHALVANE_REQUIRE_VERSION="$version"
    logged build cmake --build "$work/build"
    "$work/build/consumer"

    next=$((${version%%.*} + 1)).0
    if cmake -S "$here" -B "$work/next" -DCMAKE_PREFIX_PATH="$prefix" \
         -DHALVANE_REQUIRE_VERSION="$next" >"$work/next.log" 2>&1; then
      echo "find_package(Halvane $next) accepted version $version" >&2
      exit 1
    fi
    grep -q "version: $version" "$work/next.log" || { cat "$work/next.log" >&2; exit 1; }
    echo "find_package(Halvane $next) refuses version $version"
    ;;
  pkg-config)
    pc=$(find "$prefix" -name halvane.pc)
    [ -n "$pc" ] || { echo "no halvane.pc under the install tree" >&2; exit 1; }
    export PKG_CONFIG_LIBDIR=${pc%/*} PKG_CONFIG_PATH=
    found=$(pkg-config --modversion halvane)
    [ "$found" = "$version" ] || { echo "halvane.pc has version $found, expected $version" >&2; exit 1; }
    # Word splitting wanted: the flags are separate arguments.
    # shellcheck disable=SC2046
    logged build cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$here/consumer.c" -o "$work/consumer" \
      $(pkg-config --cflags --libs halvane)
    LD_LIBRARY_PATH=$(pkg-config --variable=libdir halvane) "$work/consumer"
    ;;
  *)
    echo "unknown way: $way" >&2
    exit 2
    ;;
esac
