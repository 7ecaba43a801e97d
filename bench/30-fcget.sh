#!/usr/bin/env bash
# FCGET through the driver: sequential FCGET round trips per second of a generic FCP
# object (kavond -> ifcsim -> kavond) against REV round trips of the same kavond in the
# same run; the cost ratio is the time of an FCGET over the time of a REV (target <= 1.5).
# Then kavond's resident size before and after FCGET_BENCH_MEM requests (default 100000).
# Usage: bench/30-fcget.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
N=${FCGET_BENCH_N:-5000}
MEM_N=${FCGET_BENCH_MEM:-100000}
echo "== FCGET through the driver: round trips/s against REV of the same agent"
for p in kavond ifcsim kavload_bench; do
  [[ -x $BIN/$p ]] || { echo "fcget: $BIN/$p not built - skipped"; exit 0; }
done

T=$(mktemp -d /tmp/kavon-bench-fcget-XXXXXX)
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
KPID=$!
PIDS+=("$KPID")
wait_port "$KPORT" || { echo "fcget: kavond did not start"; exit 1; }

# FCP object 5 (send operations) of the first local node of ifcsim's built-in topology.
FCGET="FCGET .1.3.6.1.4.1.32473.3.4.4.1.6.100000E08B012345"
reply=$("$BIN/kavload_bench" req "$KPORT" "$FCGET")
[[ $reply =~ ^[0-9]+$ ]] || { echo "fcget: unexpected reply '$reply'"; exit 1; }

rate() { "$BIN/kavload_bench" load "$KPORT" "$1" "$2"; }
rate REV 500 >/dev/null && rate "$FCGET" 500 >/dev/null || { echo "fcget: load failed"; exit 1; }
f=0 r=0
for _ in 1 2 3; do
  f=$((f + $(rate "$FCGET" "$N"))) || exit 1
  r=$((r + $(rate REV "$N"))) || exit 1
done
f=$((f / 3)) r=$((r / 3))
awk -v f="$f" -v r="$r" \
  'BEGIN { printf "FCGET %6d/s  REV %6d/s  cost ratio FCGET/REV %.2f (target <= 1.50)\n", f, r, r / f }'

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$KPID/status"; }
before=$(rss)
rate "$FCGET" "$MEM_N" >/dev/null || { echo "fcget: load failed"; exit 1; }
after=$(rss)
awk -v b="$before" -v a="$after" -v n="$MEM_N" \
  'BEGIN { printf "RSS   kavond %d kB before, %d kB after %d FCGETs (%+d kB)\n", b, a, n, a - b }'
