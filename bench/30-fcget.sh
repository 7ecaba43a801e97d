#!/usr/bin/env bash
# FCGET through the driver: sequential FCGET round trips per second of a generic FCP
# object (kavond -> ifcsim -> kavond) against REV round trips of the same kavond in the
# same run; the cost ratio is the time of an FCGET over the time of a REV (target <= 1.5).
# Medians of five alternating runs, once with kavond, ifcsim and the client on the same
# two CPUs (steady figures) and once where the scheduler puts them (these swing with the
# machine's load). Then kavond's resident size before and after FCGET_BENCH_MEM requests
# (default 100000).
# Usage: bench/30-fcget.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
N=${FCGET_BENCH_N:-3000}
MEM_N=${FCGET_BENCH_MEM:-100000}
echo "== FCGET through the driver: round trips/s against REV of the same agent"
for p in kavond ifcsim kavload_bench; do
  [[ -x $BIN/$p ]] || { echo "fcget: $BIN/$p not built - skipped"; exit 0; }
done

source "$(dirname "$0")/lib.sh"
bench_init fcget
start_ifcsim || exit 1
SPID=${BENCH_PIDS[-1]}
start_kavond -rxto 30 -fcget yes || exit 1

# FCP object 5 (send operations) of the first local node of ifcsim's built-in topology.
FCGET="FCGET .1.3.6.1.4.1.32473.3.4.4.1.6.100000E08B012345"
reply=$("$BIN/kavload_bench" req "$KPORT" "$FCGET")
[[ $reply =~ ^[0-9]+$ ]] || { echo "fcget: unexpected reply '$reply'"; exit 1; }

PIN=()
rate() { "${PIN[@]}" "$BIN/kavload_bench" load "$KPORT" "$1" "$2"; }
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
measure() {  # measure LABEL
  local fs=() rs=() f r
  rate REV 500 >/dev/null && rate "$FCGET" 500 >/dev/null || { echo "fcget: load failed"; exit 1; }
  for _ in 1 2 3 4 5; do
    fs+=("$(rate "$FCGET" "$N")") || exit 1
    rs+=("$(rate REV "$N")") || exit 1
  done
  f=$(median "${fs[@]}") r=$(median "${rs[@]}")
  awk -v t="$1" -v f="$f" -v r="$r" -v runs="${fs[*]} / ${rs[*]}" 'BEGIN {
    printf "%-11s FCGET %6d/s  REV %6d/s  cost ratio FCGET/REV %.2f (target <= 1.50)  (runs: %s)\n",
      t, f, r, r / f, runs }'
}

# The last two CPUs this process may use; every thread of kavond and ifcsim moves there.
cpus=($(taskset -pc $$ 2>/dev/null | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }' | tail -2))
if [[ ${#cpus[@]} -eq 2 ]] && command -v taskset >/dev/null; then
  all=$(taskset -pc $$ | sed 's/.*: //')
  pair="${cpus[0]},${cpus[1]}"
  if taskset -apc "$pair" "$KPID" >/dev/null && taskset -apc "$pair" "$SPID" >/dev/null; then
    PIN=(taskset -c "$pair")
    measure "cpus $pair"
    PIN=()
    taskset -apc "$all" "$KPID" >/dev/null
    taskset -apc "$all" "$SPID" >/dev/null
  fi
fi
measure "unpinned"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$KPID/status"; }
before=$(rss)
rate "$FCGET" "$MEM_N" >/dev/null || { echo "fcget: load failed"; exit 1; }
after=$(rss)
awk -v b="$before" -v a="$after" -v n="$MEM_N" \
  'BEGIN { printf "RSS   kavond %d kB before, %d kB after %d FCGETs (%+d kB)\n", b, a, n, a - b }'
