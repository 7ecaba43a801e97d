#!/usr/bin/env bash
# Fuzz campaign: every libFuzzer harness (fuzz/) runs until FUZZ_BENCH_RUNS executions (ten
# million) or FUZZ_BENCH_SECONDS (20 minutes), whichever comes first, FUZZ_BENCH_JOBS at a
# time, in the fuzz tree FUZZ_BUILD (default build-fuzz, built here). The figure is the runs
# each harness reached, its rate, the time ten million runs take at that rate, and the
# crashes found (target 0). Shorten it with, e.g., FUZZ_BENCH_SECONDS=120.
# Usage: bench/80-fuzz.sh BUILD_DIR (the normal tree is not used)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FUZZ_BUILD=${FUZZ_BUILD:-build-fuzz}
[[ $FUZZ_BUILD = /* ]] || FUZZ_BUILD=$ROOT/$FUZZ_BUILD
RUNS=${FUZZ_BENCH_RUNS:-10000000}
LIMIT=${FUZZ_BENCH_SECONDS:-1200}
JOBS=${FUZZ_BENCH_JOBS:-2}

echo "== fuzz campaign: runs per harness until $RUNS or ${LIMIT}s, crashes (target 0)"
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not installed - skipped (scripts/deps.sh installs it)"
  exit 0
fi
cmake -S "$ROOT" -B "$FUZZ_BUILD" -DKAVON_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$FUZZ_BUILD" -j "$(nproc)" --target fuzz_all >/dev/null ||
  { echo "fuzz: the fuzz tree did not build FAIL"; exit 1; }

"$ROOT/fuzz/run" "$FUZZ_BUILD" "$LIMIT" "$JOBS" "$RUNS" >"$FUZZ_BUILD/fuzz/bench.out"
status=$?
total=0
while read -r name; do
  read -r runs rate secs found <"$FUZZ_BUILD/fuzz/logs/$name.result" || continue
  total=$((total + found))
  ten=$( ((rate > 0)) && echo "$((RUNS / rate / 60)) min" || echo "-")
  printf '%-15s runs %9d in %5ds  %6d runs/s  %d runs in %s  crashes %d\n' \
    "$name" "$runs" "$secs" "$rate" "$RUNS" "$ten" "$found"
done <"$FUZZ_BUILD/fuzz/harnesses"
echo "fuzz: crashes found $total (target 0) $( ((total == 0 && status == 0)) && echo PASS || echo FAIL)"
((total == 0)) || grep -h 'crashes [1-9]' "$FUZZ_BUILD"/fuzz/logs/*.line
((total == 0)) || status=1
exit $status
