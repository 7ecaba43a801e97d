#!/usr/bin/env bash
# Driver round trips: requests per second through the message library and ifcsim
# (FCPH_GET_PORT_SPEED_REQ out, its confirmation back, one at a time) against a plain
# Unix-socket ping-pong of the same sizes between two processes, in the same run.
# Two set-ups: each side's two processes on the same two CPUs (steady figures), and
# everything where the scheduler puts it (its figures swing with the machine's load).
# Usage: bench/20-driver.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
N=${DRIVER_BENCH_N:-10000}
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

# The last two CPUs this process may use.
cpus=($(taskset -pc $$ 2>/dev/null | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }' | tail -2))

start_sim() {  # start_sim [CPU]
  [[ -n $SIM ]] && { kill "$SIM" 2>/dev/null; wait "$SIM" 2>/dev/null; }
  rm -f "$T/ifc.sock" "$T/ifc.sock.ctl"
  if [[ -n ${1:-} ]]; then taskset -c "$1" "$BIN/ifcsim" "$T/ifc.sock" >/dev/null 2>&1 &
  else "$BIN/ifcsim" "$T/ifc.sock" >/dev/null 2>&1 & fi
  SIM=$!
  for _ in $(seq 100); do [[ -S $T/ifc.sock.ctl ]] && return 0; sleep 0.05; done
  echo "driver: ifcsim did not start"
  exit 1
}
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }

measure() {  # measure LABEL [CPU CPU2]: medians of 5, the two alternating
  local label=$1 a=${2:-} b=${3:-} lib=() pp=() l p
  start_sim "$b"
  "$BIN/driver_bench" lib "$T/ifc.sock" 1000 $a >/dev/null || { echo "driver: bench failed"; exit 1; }
  for _ in 1 2 3 4 5; do
    lib+=("$("$BIN/driver_bench" lib "$T/ifc.sock" "$N" $a)") || exit 1
    pp+=("$("$BIN/driver_bench" pingpong "$N" $a $b)") || exit 1
  done
  l=$(median "${lib[@]}") p=$(median "${pp[@]}")
  awk -v t="$label" -v l="$l" -v p="$p" -v runs="${lib[*]} / ${pp[*]}" \
    'BEGIN { printf "%-13s library+ifcsim %6d/s  ping-pong %6d/s  ratio %.2f  (runs: %s)\n", t, l, p, l / p, runs }'
}

if [[ ${#cpus[@]} -eq 2 ]] && command -v taskset >/dev/null; then
  measure "cpus ${cpus[0]},${cpus[1]}" "${cpus[0]}" "${cpus[1]}"
fi
measure "unpinned"
