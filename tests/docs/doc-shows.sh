#!/usr/bin/env bash
# Checks that each example file stands in a page of the docs verbatim, so that the page
# shows exactly the code the tests run.
#   doc-shows.sh PAGE FILE...
set -euo pipefail
page=$1
shift
status=0
for file in "$@"; do
  if ! python3 -c 'import sys; sys.exit(0 if open(sys.argv[2]).read() in open(sys.argv[1]).read() else 1)' \
    "$page" "$file"; then
    echo "$(basename "$page") does not show $file as it stands" >&2
    status=1
  fi
done
exit $status
