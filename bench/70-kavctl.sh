#!/usr/bin/env bash
# kavctl tree: the whole object tree of ifcsim's default topology (with the event log)
# as `kavctl -1 tree --json` scans it value by value, against the same requests sent one after another
# by the load client in the same run (kavload_bench list, with the request list that
# `kavctl -v` shows). Each sample is KAVCTL_BENCH_RUNS runs of either (process start
# included on both sides); KAVCTL_BENCH_ROUNDS alternating samples, the best of each
# side (the machines are noisy), the medians shown beside.
# Target: kavctl adds at most 10% on top of its requests (ratio <= 1.10).
# Usage: bench/70-kavctl.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
RUNS=${KAVCTL_BENCH_RUNS:-10}
ROUNDS=${KAVCTL_BENCH_ROUNDS:-7}
echo "== kavctl tree of the default topology against the same requests from the load client"
source "$(dirname "$0")/lib.sh"
bench_need kavctl kavond ifcsim kavctl kavload_bench
bench_init kavctl
start_ifcsim || exit 1
start_kavond -rxto 30 -fcget yes -fclog "$T/fc.log" -fclf 0x1F -fclo 2 || exit 1
TARGET=127.0.0.1:$KPORT

# The request list of one scan, from kavctl's own trace; the tree must be complete.
"$BIN/kavctl" -1 -v -q "$TARGET" tree --json >"$T/tree.json" 2>"$T/trace" ||
  bench_fail "kavctl: tree failed: $(tail -3 "$T/trace")"
sed -n 's/^> //p' "$T/trace" >"$T/requests"
N=$(wc -l <"$T/requests")
SCANNED=$(grep -o '"requests": [0-9]*' "$T/tree.json" | grep -o '[0-9]*$')
if [[ $N -lt 100 || $N != "$SCANNED" ]] || ! grep -q '"up": true' "$T/tree.json"; then
  echo "kavctl: incomplete scan ($N requests traced, $SCANNED in the tree) - no figure FAIL"
  exit 1
fi
"$BIN/kavload_bench" list "$KPORT" "$T/requests" >/dev/null || bench_fail "kavctl: load client failed"

now_ns() { date +%s%N; }
sample() {  # sample COMMAND...: microseconds for RUNS runs
  local t0 t1 i
  t0=$(now_ns)
  for ((i = 0; i < RUNS; i++)); do "$@" >/dev/null || return 1; done
  t1=$(now_ns)
  echo $(((t1 - t0) / 1000))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

cs=() ps=() ls=()
for ((r = 0; r < ROUNDS; r++)); do
  cs+=("$(sample "$BIN/kavctl" -1 -q "$TARGET" tree --json)") || bench_fail "kavctl: tree failed"
  ls+=("$(sample "$BIN/kavload_bench" list "$KPORT" "$T/requests")") || bench_fail "kavctl: load failed"
  ps+=("$(sample "$BIN/kavctl" -1 -q -P 4 "$TARGET" tree --json)") || bench_fail "kavctl: tree -P 4 failed"
done
best() { printf '%s\n' "$@" | sort -n | head -1; }
c=$(best "${cs[@]}") l=$(best "${ls[@]}") p=$(best "${ps[@]}")
mc=$(median "${cs[@]}") ml=$(median "${ls[@]}")
awk -v c="$c" -v l="$l" -v p="$p" -v mc="$mc" -v ml="$ml" -v n="$N" -v runs="$RUNS" 'BEGIN {
  r = c / l
  printf "kavctl tree: %d requests, kavctl %.2f ms, load client %.2f ms, ratio %.3f (target <= 1.10) %s  (medians %.2f / %.2f ms, ratio %.3f)\n",
    n, c / runs / 1000, l / runs / 1000, r, (r <= 1.10 ? "PASS" : "FAIL"), mc / runs / 1000, ml / runs / 1000, mc / ml
  if (r > 1.10) missed = 1
  printf "kavctl tree -P 4: %.2f ms, ratio %.3f against the sequential load client\n",
    p / runs / 1000, p / l
  exit missed
}' || bench_missed
bench_exit
