#!/usr/bin/env bash
# Driver round trips: requests per second through the message library and ifcsim
# (FCPH_GET_PORT_SPEED_REQ out, its confirmation back, one at a time) against a plain
# Unix-socket ping-pong of the same sizes between two processes, in the same run.
# Target: the library at 0.8 or more of the ping-pong. A ping-pong round trip wakes each
# side once; so does the library's: the waiting requester reads its confirmation itself
# (i_msg_wait), the receive thread stays parked. The third figure, a ping-pong whose answer
# a second thread reads and hands over through a condition variable, shows what such a
# hand-over would cost. Each ratio is the median of DRIVER_BENCH_PAIRS (default 9) rounds
# of adjacent runs, each round's own ratio, so that the machine's drifts hit all alike.
# Two set-ups: each side's two processes on the same two CPUs (steady figures), and
# everything where the scheduler puts it (its figures swing with the machine's load).
# Usage: bench/20-driver.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
N=${DRIVER_BENCH_N:-5000}
PAIRS=${DRIVER_BENCH_PAIRS:-9}
TARGET=0.80
echo "== driver: round trips/s through the message library and ifcsim against a Unix-socket ping-pong"
source "$(dirname "$0")/lib.sh"
bench_need driver ifcsim driver_bench
T=$(mktemp -d /tmp/kavon-bench-driver-XXXXXX)
SIM=
cleanup() {
  [[ -n $SIM ]] && kill "$SIM" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

start_sim() {  # start_sim [CPU]
  [[ -n $SIM ]] && { kill "$SIM" 2>/dev/null; wait "$SIM" 2>/dev/null; }
  rm -f "$T/ifc.sock" "$T/ifc.sock.ctl"
  if [[ -n ${1:-} ]]; then taskset -c "$1" "$BIN/ifcsim" "$T/ifc.sock" >/dev/null 2>&1 &
  else "$BIN/ifcsim" "$T/ifc.sock" >/dev/null 2>&1 & fi
  SIM=$!
  for _ in $(seq 100); do [[ -S $T/ifc.sock.ctl ]] && return 0; sleep 0.05; done
  echo "driver: ifcsim did not start FAIL"
  exit 1
}

us() { awk -v r="$1" 'BEGIN { printf "%.1f", 1e6 / r }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

measure() {  # measure LABEL [CPU CPU2]: rounds of library, ping-pong, hand-over
  local label=$1 a=${2:-} b=${3:-} lib=() pp=() ho=() ratios=() l p h r
  start_sim "$b"
  "$BIN/driver_bench" lib "$T/ifc.sock" 1000 $a >/dev/null || bench_fail "driver: bench failed"
  for _ in $(seq "$PAIRS"); do
    l=$("$BIN/driver_bench" lib "$T/ifc.sock" "$N" $a) || bench_fail "driver: library run failed"
    p=$("$BIN/driver_bench" pingpong "$N" $a $b) || bench_fail "driver: ping-pong failed"
    h=$("$BIN/driver_bench" handover "$N" $a $b) || bench_fail "driver: hand-over failed"
    bench_figure "driver: library rate" "$l"
    bench_figure "driver: ping-pong rate" "$p"
    bench_figure "driver: hand-over rate" "$h"
    lib+=("$l") pp+=("$p") ho+=("$h")
    ratios+=("$(ratio "$l" "$p")")
  done
  l=$(median "${lib[@]}") p=$(median "${pp[@]}") h=$(median "${ho[@]}") r=$(median "${ratios[@]}")
  printf "%-13s library+ifcsim %6d/s (%s us)  ping-pong %6d/s (%s us)  ratio %.2f (target >= %.2f) %s  (round ratios: %s)\n" \
    "$label" "$l" "$(us "$l")" "$p" "$(us "$p")" "$r" "$TARGET" "$(verdict "$r" ">=" "$TARGET")" "${ratios[*]}"
  awk -v t="$label" -v l="$l" -v p="$p" -v h="$h" 'BEGIN {
    printf "%-13s ping-pong with a hand-over %6d/s (%.1f us): a hand-over costs %.1f us; the library and ifcsim take %.1f us beyond the ping-pong\n",
      t, h, 1e6 / h, 1e6 / h - 1e6 / p, 1e6 / l - 1e6 / p }'
}

pair=$(cpu_pair)
if [[ -n $pair ]]; then
  measure "cpus $pair" "${pair%,*}" "${pair#*,}"
fi
measure "unpinned"
bench_exit
