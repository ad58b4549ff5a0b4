#!/usr/bin/env bash
# Checks what the service's unit says about devices and the token, which
# systemd-analyze cannot judge here (it runs no service):
#  - the USB serial drivers are loaded before the start (modprobe@ in Wants=
#    and After=), so that their device groups exist when systemd resolves
#    DeviceAllow= and adapters plugged in later can be opened;
#  - the device list is closed and admits exactly the serial groups that
#    the manual page and doc/network-service.md name;
#  - the token file is checked with full privileges before the start
#    (ExecStartPre=+ ... --check-token-file), and it is the very file that
#    LoadCredential= hands to the service.
#
#   check_unit_text.sh UNIT_TEMPLATE MAN_PAGE NETWORK_SERVICE_DOC
set -uo pipefail
unit="$1" man_page="$2" doc="$3"
failed=0
fail() {
  echo "$*"
  failed=1
}

# Every value of KEY= in [SECTION], one assignment a line.
values() {
  local section="$1" key="$2"
  awk -v section="[$section]" -v key="$key" '
    /^\[/ { inside = ($0 == section); next }
    inside && index($0, key "=") == 1 { print substr($0, length(key) + 2) }
  ' "$unit"
}

# The words of every KEY= in [SECTION] (Wants=a b and Wants=c alike).
words() {
  values "$1" "$2" | tr -s ' \t' '\n' | sed '/^$/d'
}

for driver in usbserial cdc_acm; do
  for key in Wants After; do
    words Unit "$key" | grep -qxF "modprobe@$driver.service" ||
      fail "[Unit] $key= does not name modprobe@$driver.service"
  done
done

[[ "$(values Service DevicePolicy)" == closed ]] || fail "DevicePolicy= is not 'closed'"
expected_allow=$'char-ttyACM rw\nchar-ttyAMA rw\nchar-ttyS rw\nchar-ttyUSB rw'
allow="$(values Service DeviceAllow | LC_ALL=C sort)"
[[ "$allow" == "$expected_allow" ]] ||
  fail "DeviceAllow= admits"$'\n'"$allow"$'\n'"instead of"$'\n'"$expected_allow"

# The documents say which groups the unit admits: every one, by name.
# A group name ends where no letter follows (char-ttyS is not char-ttySC).
for group in $(values Service DeviceAllow | awk '{ print $1 }'); do
  grep -qE -- "$group([^[:alnum:]_]|\$)" "$doc" || fail "$doc does not name $group"
  # groff escapes the hyphen: char\-ttyUSB.
  grep -qE -- "${group/-/\\\\-}([^[:alnum:]_]|\$)" "$man_page" ||
    fail "$man_page does not name $group"
done

credential="$(values Service LoadCredential | sed -n 's/^token://p')"
[[ -n "$credential" ]] || fail "no LoadCredential=token:FILE"
precheck="$(values Service ExecStartPre)"
[[ "$precheck" == "+@TAV_SERVICE_PROGRAM@ --check-token-file $credential" ]] ||
  fail "ExecStartPre= is '$precheck', expected '+@TAV_SERVICE_PROGRAM@ --check-token-file $credential'"
values Service ExecStart | grep -qF -- '--token-file %d/token' ||
  fail "ExecStart= does not read the token credential (--token-file %d/token)"

exit "$failed"
