#!/usr/bin/env bash
# Checks the Layout section of docs/architecture.md against the tree: every path it
# names at the start of a line exists, every top folder of the tree is named (or a path
# under it is), and each folder of src/platform/, tools/ and examples/, whose parts the
# section names one by one, is named.
#   doc-layout.sh TREE
set -euo pipefail
export LC_ALL=C
tree=$1
layout=$(awk '/^## Layout/ { on = 1; next } /^## / { on = 0 } on' "$tree/docs/architecture.md" |
  sed -n '/^```$/,/^```$/p' | grep -oE '^[a-z][^ ]*' || true)
[ -n "$layout" ] || { echo "docs/architecture.md: no Layout section with paths" >&2; exit 1; }
status=0
missing() { echo "docs/architecture.md Layout does not name $1" >&2; status=1; }
for path in $layout; do
  [ -e "$tree/$path" ] || { echo "docs/architecture.md Layout names $path, which the tree does not hold" >&2; status=1; }
done
files=$(cd "$tree" && git ls-files)
# Top folders (hidden ones, such as a CI hook, left out).
for dir in $(sed -n 's|^\([^./][^/]*\)/.*|\1/|p' <<<"$files" | sort -u); do
  grep -q "^$dir" <<<"$layout" || missing "$dir"
done
for dir in $(grep -E '^(src/platform|tools|examples)/' <<<"$files" |
  sed -n 's|^\(src/platform/[^/]*\)/.*|\1/|p; s|^\(tools/[^/]*\)/.*|\1/|p; s|^\(examples/[^/]*\)/.*|\1/|p' | sort -u); do
  grep -qxF "$dir" <<<"$layout" || missing "$dir"
done
exit $status
