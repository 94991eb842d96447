#!/usr/bin/env bash
# Checks the table of what the scripts install (docs/development.md) against
# scripts/lib/packages.sh: each purpose's row names exactly the packages of its list,
# and every purpose has a row.
#   doc-packages.sh TREE
set -euo pipefail
export LC_ALL=C
tree=$1
source "$tree/scripts/lib/packages.sh"
status=0
purposes=$(declare -p | sed -n 's/^declare -a HALVANE_PACKAGES_\([a-z0-9]*\)=.*/\1/p')
[ -n "$purposes" ] || { echo "packages.sh: no lists read" >&2; exit 1; }
for purpose in $purposes; do
  # The row: | `purpose` | `packages` (notes) | installed by |
  row=$(awk '/^#+ What the scripts install/ { on = 1; next } /^#/ { on = 0 } on' "$tree/docs/development.md" |
    grep -m 1 "^| \`$purpose\` *|" || true)
  [ -n "$row" ] || { echo "docs/development.md: no row for the purpose $purpose" >&2; status=1; continue; }
  named=$(awk -F'|' '{ print $3 }' <<<"$row" | sed -n 's/^ *`\([^`]*\)`.*/\1/p' | tr ' ' '\n' | sort)
  listed=$(packages_for "$purpose" | sort)
  if [ "$named" != "$listed" ]; then
    echo "docs/development.md: the $purpose row differs from packages.sh (- packages.sh, + the doc):" >&2
    diff <(echo "$listed") <(echo "$named") | sed -n 's/^</-/p; s/^>/+/p' >&2 || true
    status=1
  fi
done
exit $status
