#!/usr/bin/env bash
# A Linux shared library needs only the C and C++ runtimes (and, in a sanitized tree,
# the sanitizers' own): the audio libraries are opened when they are first needed, so
# the library loads on a machine without them.
#
#   check-needed.sh LIBRARY
set -euo pipefail
export LC_ALL=C
[ $# -eq 1 ] || { echo "usage: $0 LIBRARY" >&2; exit 2; }
library=$1
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || { echo "$library: no NEEDED entry read" >&2; exit 1; }
echo "$library needs:" $needed
others=$(grep -Ev '^(libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|ld-linux[-a-z0-9_.]*\.so\.[0-9]+|lib(a|ub|t)san\.so\.[0-9]+)$' <<<"$needed" || true)
if [ -n "$others" ]; then
  echo "$library needs more than the C and C++ runtimes:" $others >&2
  exit 1
fi
