#!/usr/bin/env bash
# No folder under src/ includes a header from a folder above it. Each folder may
# include its own headers and those of the folders its row below names; `seam` is
# src/platform/seam/, the DirectSound capture interface and the backends' row that the
# capture device and every backend are written against, and `public` is
# include/halvane.h. Every other folder under platform/ is a backend (or the POSIX
# time), which sees only itself, platform/shared and the seam: a new backend needs no
# row of its own, and no backend sees another. A folder without a row fails the check,
# so that a new folder is given its place. The tests' fake backend lives under tests/,
# so nothing here can include it.
#
# Inside a folder with a row in the unit table, the same holds between its parts: a
# file includes the headers of its own unit and of the units before it, never one
# after, and no class there names a friend (one part reaching into another's
# privates). A file of such a folder that no unit names fails too.
#
#   check-layers.sh SRC_DIR
set -euo pipefail

src=${1:?usage: check-layers.sh SRC_DIR}
cd "$src"

allowed() {
  case "$1" in
    analysis) echo "analysis" ;;
    capture) echo "capture seam" ;;
    analyzer) echo "analyzer capture analysis public" ;;
    seam) echo "" ;;
    platform/shared) echo "platform/shared seam" ;;
    platform/*/*) return 1 ;;
    platform/*) echo "$1 platform/shared seam" ;;
    *) return 1 ;;
  esac
}

# A folder's units, lowest first, each a list of name patterns joined by ':': a
# header and the files that implement it.
#   analysis: the band record; the pole solver of the width design; the kernels
#   (the reference and the vector loops); the lane layout, which runs the kernels;
#   the paths, which pick the kernels and drive the layout; the bank on top.
units() {
  case "$1" in
    analysis) echo "BandFilter.h WidthDesign.* BankKernels.h:BankKernel*.cpp:BankLanes.inl LaneLayout.* BankPath.*
                    OctaveBank.*" ;;
    *) return 1 ;;
  esac
}

# The place (0 = lowest) of file name $2 among the units of folder $1.
unit_of() {
  local rank=0 unit pattern
  for unit in $(units "$1"); do
    IFS=: read -ra patterns <<<"$unit"
    for pattern in "${patterns[@]}"; do
      # shellcheck disable=SC2254
      case "$2" in $pattern) echo "$rank"; return 0 ;; esac
    done
    rank=$((rank + 1))
  done
  return 1
}

# The layer of a file (a path under src/) or of a header a file names.
layer_of() {
  case "$1" in
    platform/seam/*) echo seam ;;
    halvane.h) echo public ;;
    */*) dirname "$1" ;;
    *) echo . ;;
  esac
}

status=0
checked=0
while IFS= read -r file; do
  file=${file#./}
  from=$(layer_of "$file")
  if ! row=$(allowed "$from"); then
    echo "$file: folder $from has no row in the layer table" >&2
    status=1
    continue
  fi
  own_rank=
  if units "$from" >/dev/null; then
    if ! own_rank=$(unit_of "$from" "$(basename "$file")"); then
      echo "$file: no unit of $from names it" >&2
      status=1
      continue
    fi
    if grep -nE '^[^/]*\bfriend\b' "$file" >&2; then
      echo "$file: names a friend; the parts of $from speak only through what they declare public" >&2
      status=1
    fi
  fi
  while IFS= read -r included; do
    # A bare name is a header of the file's own folder.
    if [[ "$included" == */* ]]; then
      [ -e "$included" ] || { echo "$file: includes $included, which is not under src/" >&2; status=1; continue; }
      to=$(layer_of "$included")
    elif [ "$included" = halvane.h ]; then
      to=public
    else
      [ -e "$(dirname "$file")/$included" ] || { echo "$file: includes $included, not in its folder" >&2; status=1; continue; }
      to=$from
    fi
    checked=$((checked + 1))
    if [ "$to" != "$from" ] && ! [[ " $row " == *" $to "* ]]; then
      echo "$file ($from) includes $included ($to): allowed are: ${row:-nothing}" >&2
      status=1
    elif [ "$to" = "$from" ] && [ -n "$own_rank" ]; then
      if ! rank=$(unit_of "$from" "$(basename "$included")"); then
        echo "$file: includes $included, which no unit of $from names" >&2
        status=1
      elif [ "$rank" -gt "$own_rank" ]; then
        echo "$file (unit $own_rank of $from) includes $included (unit $rank): a part includes only those beneath it" >&2
        status=1
      fi
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inl' \) | sort)

[ "$checked" -gt 0 ] || { echo "no include lines found under $src" >&2; exit 1; }
[ "$status" -eq 0 ] && echo "layers: $checked include lines, none reaching above its folder or its unit"
exit "$status"
