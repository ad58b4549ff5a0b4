#!/usr/bin/env bash
# Renders each manual page as a user does from the source tree
# (man ./man/tav_ble.1) and checks what the reader sees: no placeholder left
# in the text (a word between two @), and the footer naming the project's
# version, the one set in the top CMakeLists.txt.
#
#   check_man_version.sh VERSION PAGE...
set -uo pipefail
command -v groff >/dev/null || { echo "groff is not installed"; exit 77; }
version="$1"
shift
[[ $# -gt 0 ]] || { echo "no manual pages given"; exit 1; }
failed=0
for page in "$@"; do
  # -P-c: plain text, as man shows it without its pager's attributes.
  rendered="$(groff -man -Tutf8 -P-c "$page" 2>/dev/null)"
  if [[ -z "$rendered" ]]; then
    echo "$page: renders to nothing"
    failed=1
    continue
  fi
  if leftovers="$(grep -nE '@[A-Za-z_][A-Za-z0-9_]*@' <<<"$rendered")"; then
    echo "$page: placeholder left in the rendered page:"
    echo "$leftovers"
    failed=1
  fi
  # The footer is the last line with text: "tav_ble VERSION   DATE   NAME(S)".
  footer="$(grep -v '^[[:space:]]*$' <<<"$rendered" | tail -n 1)"
  if [[ "$footer" != "tav_ble $version "* ]]; then
    echo "$page: the footer shows '${footer}', expected it to begin with 'tav_ble $version'"
    failed=1
  fi
done
exit "$failed"
