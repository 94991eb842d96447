#!/usr/bin/env bash
# Prints the names the shared library exports, one a line, sorted: the global names
# of the version script src/analyzer/exports.map, the one list of them (CMake makes
# the Windows halvane.def from the same file).
set -euo pipefail
export LC_ALL=C
map=$(cd "$(dirname "$0")/../.." && pwd)/src/analyzer/exports.map
names=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$map" | sort)
[ -n "$names" ] || { echo "$map names no function" >&2; exit 1; }
echo "$names"
