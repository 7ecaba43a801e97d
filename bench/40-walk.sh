#!/usr/bin/env bash
# Walk of one adapter's object tree: every FCGET row of the host, adapter, port,
# connector, local node and remote node groups (134 requests with the indexes of
# ifcsim's adapter 0) against as many REV round trips of the same kavond in the same
# run; the ratio is the time of the walk over the time of the REVs (target <= 1.4), the
# median of WALK_BENCH_ROUNDS rounds (default 20) of one walk and one REV run each. Once
# with kavond, ifcsim and the client on the same two CPUs (steady figures) and once where
# the scheduler puts them (these swing with the machine's load).
# Usage: bench/40-walk.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
ROUNDS=${WALK_BENCH_ROUNDS:-20}
TARGET=1.40
echo "== object tree walk: one adapter's get rows against as many REV round trips"
source "$(dirname "$0")/lib.sh"
bench_need walk kavond ifcsim walk_bench
bench_init walk
start_ifcsim || exit 1
SPID=${BENCH_PIDS[-1]}
start_kavond -rxto 30 -fcget yes || exit 1

PIN=()
walk() {  # walk LABEL: one warm-up walk, then the measured rounds
  local out rows walk rev ratio timeouts errors
  "${PIN[@]}" "$BIN/walk_bench" "$KPORT" 1 >/dev/null || bench_fail "walk: warm-up walk failed"
  out=$("${PIN[@]}" "$BIN/walk_bench" "$KPORT" "$ROUNDS") || bench_fail "walk: $out"
  read -r _ rows _ walk _ rev _ ratio _ timeouts _ errors <<<"$out"
  printf "%-11s walk  %d FCGET %.1f ms  %d REV %.1f ms  ratio %.2f (target <= %.2f) %s  (time-outs %d, errors %d)\n" \
    "$1" "$rows" "$walk" "$rows" "$rev" "$ratio" "$TARGET" "$(verdict "$ratio" "<=" "$TARGET")" \
    "$timeouts" "$errors"
}

# Every thread of kavond and ifcsim moves to the pair, and the client runs there too.
pinned_then_unpinned walk "$KPID" "$SPID"
bench_exit
