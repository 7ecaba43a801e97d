#!/usr/bin/env bash
# Request server under load: REV round trips (median and 99th percentile over N
# requests, a fresh client each) with nothing else connected, then with 200 clients
# that send nothing and 20 slow readers of a 1 MB GET connected, in the same run;
# and kavond's CPU while the silent ones wait in their receive windows.
# Target: the 99th percentile under load within 2 times the unloaded one.
# Usage: bench/90-load.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
N=${LOAD_BENCH_N:-2000}
SILENT=${LOAD_BENCH_SILENT:-200}
SLOW=${LOAD_BENCH_SLOW:-20}
IDLE_S=${LOAD_BENCH_IDLE_S:-5}
TARGET=2
echo "== request server under load: REV latency, $SILENT silent clients and $SLOW slow GET readers"
source "$(dirname "$0")/lib.sh"
bench_need load kavond kavload_bench
bench_init load
mkdir -p "$T/www"
head -c $((1024 * 1024)) /dev/urandom >"$T/www/1m.bin"

# Windows long enough that no silent client is let go during the run. The clients are all
# one peer: its limit is lifted, since this measures the loop's cost of what it holds
# (the limit itself: 95-busy.sh).
start_kavond -rxto 120 -base "$T/www" -peermax 0 || exit 1

lat() { "$BIN/kavload_bench" lat "$KPORT" REV "$N"; }
# hold SILENT SLOW: clients held in place in the background; waits until they are.
hold() {
  "$BIN/kavload_bench" hold "$KPORT" "$1" "$2" /1m.bin 600 >"$T/hold.out" 2>&1 &
  HPID=$!
  bench_bg "$HPID"
  bench_wait_ready "$T/hold.out" "$HPID" && return 0
  echo "load: clients not in place: $(tail -2 "$T/hold.out")"
  return 1
}
unhold() {
  kill "$HPID" 2>/dev/null
  wait "$HPID" 2>/dev/null
}
ticks() { awk '{ print $14 + $15 }' "/proc/$KPID/stat"; }

lat >/dev/null || bench_fail "load: requests failed"  # warm-up
read -r m0 p0 < <(lat) || exit 1

hold "$SILENT" 0 || exit 1
t0=$(ticks)
sleep "$IDLE_S"
t1=$(ticks)
unhold

hold "$SILENT" "$SLOW" || exit 1
read -r m1 p1 < <(lat) || exit 1
unhold

hz=$(getconf CLK_TCK)
awk -v m0="$m0" -v p0="$p0" -v m1="$m1" -v p1="$p1" -v t="$TARGET" -v s="$SILENT" -v w="$SLOW" 'BEGIN {
  printf "REV  unloaded: median %d us, p99 %d us\n", m0, p0
  printf "REV  loaded (%d silent, %d slow readers): median %d us, p99 %d us\n", s, w, m1, p1
  r = p1 / p0
  printf "p99 loaded/unloaded %.2f (target <= %s) %s\n", r, t, (r <= t ? "PASS" : "FAIL")
  exit r <= t ? 0 : 1
}' || bench_missed
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$IDLE_S" -v n="$SILENT" \
  'BEGIN { printf "idle kavond CPU with %d silent clients connected: %.2f s in %d s (%d ticks)\n", n, d / hz, s, d }'
bench_exit
