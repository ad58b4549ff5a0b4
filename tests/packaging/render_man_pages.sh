#!/usr/bin/env bash
# Renders each manual page with groff, every warning on; any message fails.
set -uo pipefail
command -v groff >/dev/null || { echo "groff is not installed"; exit 77; }
failed=0
for page in "$@"; do
  messages="$(groff -ww -z -man "$page" 2>&1)"
  if [[ -n "$messages" ]]; then
    echo "$page:"
    echo "$messages"
    failed=1
  fi
  # Every page names its program and has the sections a reader looks for.
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    grep -q "^\.SH \"\{0,1\}$section" "$page" || { echo "$page: no $section section"; failed=1; }
  done
done
exit "$failed"
