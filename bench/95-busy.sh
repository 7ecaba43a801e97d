#!/usr/bin/env bash
# The agent under loads that must not lock it up: REV round trips (median and 99th
# percentile over N requests, a fresh client each) with nothing else going on, then while
# one peer (a second loopback address, 127.0.0.2) holds FLOOD connections that send
# nothing and makes each one the agent closes again at once, then while the driver is
# stopped (SIGSTOP) and CLIENTS clients send FCGETs one after the other, all in one run,
# ROUNDS times over (the medians are reported).
# Targets: the 99th percentile under each load within 2 times the unloaded one.
# Usage: bench/95-busy.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
N=${BUSY_BENCH_N:-2000}
FLOOD=${BUSY_BENCH_FLOOD:-1000}
CLIENTS=${BUSY_BENCH_CLIENTS:-16}
ROUNDS=${BUSY_BENCH_ROUNDS:-3}
TARGET=2
echo "== agent under a connection flood and a stopped driver: REV latency"
source "$(dirname "$0")/lib.sh"
bench_need busy kavond ifcsim kavload_bench
bench_init busy
start_ifcsim || exit 1
SPID=${BENCH_PIDS[-1]}
# Windows long enough that the flood's connections are closed for the peer limit, not
# for their windows.
start_kavond -rxto 60 -fcget yes || exit 1
FCGET="FCGET .1.3.6.1.4.1.32473.3.3.2.1.2.1"
# The flood comes from 127.0.0.2: the host must have it (Linux routes all of 127/8).
if ! "$BIN/kavload_bench" flood "$KPORT" 127.0.0.2 1 0 >/dev/null 2>&1; then
  echo "busy: no loopback address 127.0.0.2 - skipped"
  exit 0
fi
reply=$("$BIN/kavload_bench" req "$KPORT" "$FCGET")
[[ $reply == "ifc@2,1" ]] || bench_fail "busy: unexpected reply '$reply'"

lat() { "$BIN/kavload_bench" lat "$KPORT" REV "$N"; }
lat >/dev/null || bench_fail "busy: requests failed"  # warm-up

flood_on() {
  "$BIN/kavload_bench" flood "$KPORT" 127.0.0.2 "$FLOOD" 600 >"$T/flood.out" 2>&1 &
  FPID=$!
  bench_bg "$FPID"
  bench_wait_ready "$T/flood.out" "$FPID" || bench_fail "busy: flood failed: $(tail -2 "$T/flood.out")"
}
flood_off() {
  kill "$FPID" 2>/dev/null
  wait "$FPID" 2>/dev/null
}
stopped_on() {
  kill -STOP "$SPID"
  GPIDS=()
  for _ in $(seq "$CLIENTS"); do
    (while :; do "$BIN/kavload_bench" req "$KPORT" "$FCGET" >/dev/null 2>&1; done) &
    GPIDS+=($!)
    bench_bg $!
  done
  sleep 1  # the object requests queue behind the stopped driver
}
stopped_off() {
  for p in "${GPIDS[@]}"; do kill "$p" 2>/dev/null; done
  kill -CONT "$SPID"
  wait "${GPIDS[@]}" 2>/dev/null
}

# ROUNDS rounds of the three, side by side: the figures are their medians (a shared
# machine swings from one second to the next).
P0=() P1=() P2=() M0=() M1=() M2=()
for _ in $(seq "$ROUNDS"); do
  read -r m p < <(lat) || exit 1
  M0+=("$m") P0+=("$p")
  flood_on
  read -r m p < <(lat) || exit 1
  M1+=("$m") P1+=("$p")
  flood_off
  stopped_on
  read -r m p < <(lat) || exit 1
  M2+=("$m") P2+=("$p")
  stopped_off
done
m0=$(median "${M0[@]}") p0=$(median "${P0[@]}")
m1=$(median "${M1[@]}") p1=$(median "${P1[@]}")
m2=$(median "${M2[@]}") p2=$(median "${P2[@]}")

awk -v m0="$m0" -v p0="$p0" -v m1="$m1" -v p1="$p1" -v m2="$m2" -v p2="$p2" -v t="$TARGET" \
  -v f="$FLOOD" -v c="$CLIENTS" 'BEGIN {
  printf "REV  unloaded: median %d us, p99 %d us\n", m0, p0
  printf "REV  one peer holding %d idle connections: median %d us, p99 %d us\n", f, m1, p1
  r = p1 / p0
  printf "p99 flood/unloaded %.2f (target <= %s) %s\n", r, t, (r <= t ? "PASS" : "FAIL")
  missed = r > t
  printf "REV  driver stopped, %d FCGET clients: median %d us, p99 %d us\n", c, m2, p2
  r = p2 / p0
  printf "p99 stopped driver/unloaded %.2f (target <= %s) %s\n", r, t, (r <= t ? "PASS" : "FAIL")
  exit (missed || r > t) ? 1 : 0
}' || bench_missed
bench_exit
