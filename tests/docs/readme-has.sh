#!/usr/bin/env bash
# Checks that each example file stands in README.md verbatim, so the README shows
# exactly the code the tests run.
#   readme-has.sh README FILE...
set -euo pipefail
readme=$1
shift
status=0
for file in "$@"; do
  if ! python3 -c 'import sys; sys.exit(0 if open(sys.argv[2]).read() in open(sys.argv[1]).read() else 1)' \
    "$readme" "$file"; then
    echo "README does not show $file as it stands" >&2
    status=1
  fi
done
exit $status
