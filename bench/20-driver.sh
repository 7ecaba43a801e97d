#!/usr/bin/env bash
# Driver round trips: requests per second through the message library and ifcsim
# (FCPH_GET_PORT_SPEED_REQ out, its confirmation back, one at a time) against a plain
# Unix-socket ping-pong of the same sizes between two processes, in the same run.
# Usage: bench/20-driver.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
N=${DRIVER_BENCH_N:-20000}
echo "== driver: round trips/s through the message library and ifcsim against a Unix-socket ping-pong"
for p in ifcsim driver_bench; do
  [[ -x $BIN/$p ]] || { echo "driver: $BIN/$p not built - skipped"; exit 0; }
done
T=$(mktemp -d /tmp/kavon-bench-driver-XXXXXX)
SIM=
cleanup() {
  [[ -n $SIM ]] && kill "$SIM" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
"$BIN/ifcsim" "$T/ifc.sock" >/dev/null 2>&1 &
SIM=$!
for _ in $(seq 100); do [[ -S $T/ifc.sock.ctl ]] && break; sleep 0.05; done
[[ -S $T/ifc.sock.ctl ]] || { echo "driver: ifcsim did not start"; exit 1; }

# Warm-up, then alternate the two so drifts of the machine hit both alike; medians of 5.
"$BIN/driver_bench" lib "$T/ifc.sock" 2000 >/dev/null && "$BIN/driver_bench" pingpong 2000 >/dev/null ||
  { echo "driver: bench failed"; exit 1; }
lib=() pp=()
for _ in 1 2 3 4 5; do
  lib+=("$("$BIN/driver_bench" lib "$T/ifc.sock" "$N")") || exit 1
  pp+=("$("$BIN/driver_bench" pingpong "$N")") || exit 1
done
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
l=$(median "${lib[@]}") p=$(median "${pp[@]}")
awk -v l="$l" -v p="$p" -v runs="${lib[*]} / ${pp[*]}" \
  'BEGIN { printf "driver library+ifcsim %6d/s  ping-pong %6d/s  ratio %.2f  (runs: %s)\n", l, p, l / p, runs }'
