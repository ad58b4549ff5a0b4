#!/usr/bin/env bash
# Runs "tav_serial_service --check-token-file FILE" the way the unit's
# ExecStartPre= does and checks what systemd sees of it: status 0 and no
# output for a private file; otherwise status 1, nothing on standard output
# and the reason on standard error (which goes to the journal).
#
#   check_token_option.sh SERVICE_PROGRAM
set -uo pipefail
program="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

# expect NAME STATUS REASON: REASON empty for a usable file.
expect() {
  local name="$1" status="$2" reason="$3" path="$work/$1" got out err
  "$program" --check-token-file "$path" >"$work/out" 2>"$work/err"
  got=$?
  out="$(<"$work/out")" err="$(<"$work/err")"
  local want_err=""
  [[ -z "$reason" ]] || want_err="tav_serial_service: token file $path: $reason"
  if ((got != status)) || [[ -n "$out" ]] || [[ "$err" != "$want_err" ]]; then
    echo "$name: status $got (want $status), stdout '$out', stderr '$err' (want '$want_err')"
    failed=1
  fi
}

umask 077
echo 0123abcd >"$work/private"
echo 0123abcd >"$work/group-readable" && chmod 640 "$work/group-readable"
echo 0123abcd >"$work/world-readable" && chmod 644 "$work/world-readable"
mkdir "$work/folder"

expect private 0 ""
expect group-readable 1 "users other than its owner may read or change it (make it mode 600)"
expect world-readable 1 "users other than its owner may read or change it (make it mode 600)"
expect missing 1 "No such file or directory"
expect folder 1 "not a regular file"
exit "$failed"
