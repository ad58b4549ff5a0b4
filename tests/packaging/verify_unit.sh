#!/usr/bin/env bash
# Checks the systemd unit of the service with systemd-analyze: "verify" must
# be silent, and the offline security review must rate its exposure at most
# MAX_EXPOSURE.
#
#   verify_unit.sh UNIT_TEMPLATE SERVICE_PROGRAM MAN_PAGE MAX_EXPOSURE
set -uo pipefail
template="$1" program="$2" man_page="$3" max_exposure="$4"
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unit="$work/tav_serial_service.service"
sed "s|@TAV_SERVICE_PROGRAM@|$program|" "$template" >"$unit"
# "verify" looks the unit's Documentation= page up with man.
mkdir -p "$work/man/man8"
ln -s "$man_page" "$work/man/man8/"
messages="$(MANPATH="$work/man" SYSTEMD_LOG_COLOR=0 systemd-analyze verify "$unit" 2>&1)"
status=$?
if ((status != 0)) || [[ -n "$messages" ]]; then
  echo "systemd-analyze verify: status $status"
  echo "$messages"
  exit 1
fi
report="$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1)"
exposure="$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$report")"
echo "exposure: ${exposure:-none}"
[[ -n "$exposure" ]] || { echo "$report"; exit 1; }
awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }' || {
  echo "$report"
  echo "exposure $exposure is above $max_exposure"
  exit 1
}
