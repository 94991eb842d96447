#!/usr/bin/env bash
# Writes a program's manual page from its --help, so that the two always agree.
#
#   man-from-help.sh VERSION EXTRA OUTPUT PROGRAM [RUNNER...]
#
# The help's form: "Usage: NAME ..." lines, then the summary up to a blank line; the
# options, each a line beginning "  -" with its description after two or more blanks
# (and continued on lines indented further); then paragraphs. A paragraph beginning
# "Exit status:" becomes the EXIT STATUS section. EXTRA (a file of roff, or "-" for
# none) is appended as it stands. RUNNER runs PROGRAM where it cannot run directly.
set -euo pipefail
version=$1 extra=$2 output=$3 program=$4
shift 4
help=$("$@" "$program" --help)
name=$(basename "$program")
{
  awk -v name="$name" -v version="$version" '
    function roff(text) {
      gsub(/\\/, "\\e", text)
      gsub(/-/, "\\-", text)
      if (text ~ /^[.\047]/) text = "\\&" text
      return text
    }
    function flush() {
      if (para == "") return
      if (para ~ /^Exit status:/) { sub(/^Exit status: */, "", para); exitText = exitText roff(para) "\n"; para = ""; return }
      after = after ".PP\n" roff(para) "\n"
      para = ""
    }
    NR == 1 { usage = $0; sub(/^Usage: *[^ ]+ */, "", usage); state = "summary"; next }
    state == "summary" && /^$/ { state = "options"; next }
    state == "summary" { summary = summary (summary == "" ? "" : " ") $0; next }
    state == "options" && /^  -/ {
      line = $0; sub(/^  /, "", line)
      term = line; text = ""
      if (match(line, /   */)) { term = substr(line, 1, RSTART - 1); text = substr(line, RSTART + RLENGTH) }
      options = options ".TP\n.B " roff(term) "\n" (text == "" ? "" : roff(text) "\n")
      next
    }
    state == "options" && /^      / { line = $0; sub(/^ +/, "", line); options = options roff(line) "\n"; next }
    state == "options" && /^$/ { state = "after"; next }
    state == "after" && /^$/ { flush(); next }
    state == "after" { line = $0; sub(/^ +/, "", line); para = para (para == "" ? "" : " ") line; next }
    END {
      flush()
      first = summary; sub(/\..*/, "", first)
      printf ".TH %s 1 \"\" \"Halvane %s\" \"User Commands\"\n", toupper(name), version
      printf ".SH NAME\n%s \\- %s\n", name, roff(tolower(substr(first, 1, 1)) substr(first, 2))
      printf ".SH SYNOPSIS\n.B %s\n%s\n", name, roff(usage)
      printf ".SH DESCRIPTION\n%s\n%s", roff(summary), after
      printf ".SH OPTIONS\n%s", options
      if (exitText != "") printf ".SH EXIT STATUS\n%s", exitText
    }' <<<"$help"
  [ "$extra" = - ] || cat "$extra"
} >"$output.tmp"
mv "$output.tmp" "$output"
