#!/usr/bin/env bash
# Request server: sequential REV and ECHO round trips per second (one connection
# each) of kavond against a minimal accept-read-write-close server, with the same
# client in the same run; then kavond's CPU while a client connects and stays silent.
# Usage: bench/10-core.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
N=${CORE_BENCH_N:-5000}
IDLE_S=${CORE_BENCH_IDLE_S:-5}
echo "== request server: sequential round trips/s, kavond against a minimal server"
source "$(dirname "$0")/lib.sh"
bench_need core kavond kavload_bench baseline_bench
bench_init core

start_kavond -rxto 30 || exit 1
BPORT=$(free_port)
"$BIN/baseline_bench" "$BPORT" >/dev/null 2>&1 &
bench_bg $!
wait_port "$BPORT" $! || bench_fail "core: baseline server did not start"

rate() { "$BIN/kavload_bench" load "$1" "$2" "$N"; }
# Warm-up, then alternate the two servers so drifts of the machine hit both alike.
rate "$KPORT" REV >/dev/null && rate "$BPORT" REV >/dev/null || bench_fail "core: load failed"
for req in REV "ECHO0123456789ABCDEF"; do
  k=0 b=0
  for _ in 1 2 3; do
    kr=$(rate "$KPORT" "$req") || bench_fail "core: load of kavond failed"
    br=$(rate "$BPORT" "$req") || bench_fail "core: load of the baseline failed"
    bench_figure "core: kavond's rate" "$kr"
    bench_figure "core: the baseline's rate" "$br"
    k=$((k + kr)) b=$((b + br))
  done
  k=$((k / 3)) b=$((b / 3))
  awk -v r="${req:0:4}" -v k="$k" -v b="$b" \
    'BEGIN { printf "%-5s kavond %6d/s  baseline %6d/s  ratio %.2f\n", r, k, b, k / b }'
done

# CPU while waiting on a silent client: utime+stime ticks of kavond over the window.
ticks() { awk '{ print $14 + $15 }' "/proc/$KPID/stat"; }
"$BIN/kavload_bench" idle "$KPORT" "$IDLE_S" &
IPID=$!
sleep 0.2
t0=$(ticks)
wait "$IPID"
t1=$(ticks)
hz=$(getconf CLK_TCK)
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$IDLE_S" \
  'BEGIN { printf "idle  kavond CPU while a silent client holds the window: %.1f%% (%d ticks in %.1f s)\n", 100 * d / hz / (s - 0.2), d, s - 0.2 }'
