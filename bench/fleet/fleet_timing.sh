#!/usr/bin/env bash
# Wall time of scripts/fleet-update over N simulated adapters on paced lines
# (each simulator puts its output out at 115200 baud), all behind one local
# tav_serial_service: with the lines as the bottleneck, N adapters should take
# about as long as one. The updates run at the host (fleet-update's default)
# when the built tool offers --at-host, otherwise relayed.
#
#   bench/fleet/fleet_timing.sh [BUILD_DIR [IMAGE_BYTES [N...]]]
#                               defaults: build, 65536, 1 2 4
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath "${1:-$root/build}")"
bytes="${2:-65536}"
shift $(($# < 2 ? $# : 2))
counts=("${@:-1 2 4}")
read -r -a counts <<<"${counts[*]}"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
head -c "$bytes" /dev/urandom >"$work/image.bin"

# The service's jobs run the built tool, not one installed beside it.
if "$build/tav_ble/tav_ble" update -h 2>&1 | grep -q -e '--at-host'; then
  service_tool=(--tool "$build/tav_ble/tav_ble")
  fleet_way=()
  echo "updates at the host"
else
  service_tool=()
  fleet_way=(--relay)
  echo "updates relayed (this tav_ble has no --at-host)"
fi

# Started here, not in a subshell, so that the clean-up knows every one.
devices=()
start_sims() {
  devices=()
  local i fifo device
  for ((i = 0; i < $1; i++)); do
    fifo="$work/sim$1-$i"
    mkfifo "$fifo"
    "$build/sim/tav_ble_sim" --pace --restart-time 0.2 >"$fifo" 2>"$work/sim$1-$i.err" &
    pids+=($!)
    read -r device <"$fifo"
    devices+=("$device")
  done
}

printf '| adapters | image | wall time |\n|---|---|---|\n'
for count in "${counts[@]}"; do
  start_sims "$count"
  allow=()
  for device in "${devices[@]}"; do allow+=(--allow "$device"); done
  "$build/serial_service/tav_serial_service" --port 0 --log-level ERROR "${allow[@]}" "${service_tool[@]}" \
    >"$work/service$count" 2>&1 &
  pids+=($!)
  until grep -q "listening on port" "$work/service$count" 2>/dev/null; do sleep 0.05; done
  port="$(awk '{print $NF}' "$work/service$count")"
  match="^($(printf '%s\n' "${devices[@]}" | paste -sd'|'))$"
  started=$(date +%s.%N)
  TAV_BLE="$build/tav_ble/tav_ble" TAV_PORTS="$build/ports/tav_ports" \
    bash "$root/scripts/fleet-update" "${fleet_way[@]}" --logs "$work/logs$count" --match "$match" \
    "$work/image.bin" "127.0.0.1:$port" >/dev/null
  ended=$(date +%s.%N)
  printf '| %d | %d bytes | %.1f s |\n' "$count" "$bytes" "$(awk -v a="$started" -v b="$ended" "BEGIN { print b - a }")"
done
