#!/usr/bin/env bash
# Walk of one adapter's object tree: every FCGET row of the host, adapter, port,
# connector, local node and remote node groups (134 requests with the indexes of
# ifcsim's adapter 0) against as many REV round trips of the same kavond in the same
# run; the ratio is the time of the walk over the time of the REVs (target <= 1.5).
# Usage: bench/40-walk.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
ROUNDS=${WALK_BENCH_ROUNDS:-20}
echo "== object tree walk: one adapter's get rows against as many REV round trips"
for p in kavond ifcsim walk_bench; do
  [[ -x $BIN/$p ]] || { echo "walk: $BIN/$p not built - skipped"; exit 0; }
done

source "$(dirname "$0")/lib.sh"
bench_init walk
start_ifcsim || exit 1
start_kavond -rxto 30 -fcget yes || exit 1

# One warm-up walk, then the measured rounds (walks and REV runs alternate).
"$BIN/walk_bench" "$KPORT" 1 >/dev/null || { echo "walk: warm-up walk failed"; exit 1; }
out=$("$BIN/walk_bench" "$KPORT" "$ROUNDS") || { echo "walk: $out"; exit 1; }
read -r _ rows _ walk _ rev _ ratio _ timeouts _ errors <<<"$out"
printf "walk  %d FCGET %.1f ms  %d REV %.1f ms  ratio %.2f  (time-outs %d, errors %d)\n" \
  "$rows" "$walk" "$rows" "$rev" "$ratio" "$timeouts" "$errors"
