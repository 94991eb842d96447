#!/usr/bin/env bash
# scripts/picture draws the meter from a real run: the image it writes shows the status
# line, the bars' labels, and bars that stand (the first chord fills several bars to
# more than half the pane's height; a meter that heard nothing draws none).
#
#   picture.sh RELEASE-TREE
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 RELEASE-TREE" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
HALVANE_PICTURE_BUILD_DIR=$1 "$root/scripts/picture" "$dir/meter.svg"
python3 - "$dir/meter.svg" <<'PY'
import sys
import xml.etree.ElementTree as ET

svg = ET.parse(sys.argv[1]).getroot()
ns = {"s": "http://www.w3.org/2000/svg"}
text = " ".join(t.text or "" for t in svg.iterfind(".//s:text", ns))
height = float(svg.get("height"))
# The bars: filled rectangles other than the background, summed per column.
columns = {}
for rect in svg.iterfind(".//s:g/s:rect", ns):
    x = float(rect.get("x"))
    columns[x] = columns.get(x, 0.0) + float(rect.get("height"))
tall = sorted(columns.values(), reverse=True)
print(f"text: {text[:60]}...; tallest columns: {[round(h) for h in tall[:4]]} of {height:.0f}")
problems = []
if "Monitor of Test_Sink" not in text:
    problems.append("no status line naming the device")
if not all(label in text.split() for label in ["63", "250", "1k", "4k", "16k"]):
    problems.append("not the octave bars' labels")
if len([h for h in tall if h > height / 2]) < 2:
    problems.append("fewer than two bars above half the height")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
