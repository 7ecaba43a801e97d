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

T=$(mktemp -d /tmp/kavon-bench-walk-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 30000))
    (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null || { echo $p; return; }
  done
  echo 0
}
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

"$BIN/ifcsim" "$T/ifc.sock" >"$T/ifcsim.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [[ -S $T/ifc.sock ]] && break; sleep 0.05; done
KPORT=$(free_port)
(cd "$T" && IFC_DEVICE="$T/ifc.sock" exec "$BIN/kavond" -port "$KPORT" -rxto 30 -fcget yes \
  >"$T/kavond.out" 2>&1) &
PIDS+=($!)
wait_port "$KPORT" || { echo "walk: kavond did not start"; exit 1; }

# One warm-up walk, then the measured rounds (walks and REV runs alternate).
"$BIN/walk_bench" "$KPORT" 1 >/dev/null || { echo "walk: warm-up walk failed"; exit 1; }
out=$("$BIN/walk_bench" "$KPORT" "$ROUNDS") || { echo "walk: $out"; exit 1; }
read -r _ rows _ walk _ rev _ ratio _ timeouts _ errors <<<"$out"
printf "walk  %d FCGET %.1f ms  %d REV %.1f ms  ratio %.2f  (time-outs %d, errors %d)\n" \
  "$rows" "$walk" "$rows" "$rev" "$ratio" "$timeouts" "$errors"
