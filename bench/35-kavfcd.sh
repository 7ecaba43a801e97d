#!/usr/bin/env bash
# kavfcd against ifcsim: sequential FCGET round trips of the same FCP object (send
# operations of the first local node) through kavond -> kavfcd on the large fixture tree
# (64 remote ports, 512 LUNs) and through kavond -> ifcsim, in the same run; the cost ratio
# is the time of an FCGET through kavfcd over one through ifcsim (target <= 1.2), the median
# of KAVFCD_BENCH_PAIRS (default 9) pairs of adjacent runs, pinned to two CPUs and then
# unpinned. Then kavfcd's CPU while idle with that tree polled every 2 s, over
# KAVFCD_BENCH_IDLE seconds (default 20): under 0.5 % of one core; and its resident size
# before and after KAVFCD_BENCH_MEM requests (default 100000): at most 256 kB more.
# Usage: bench/35-kavfcd.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
ROOT=$(cd "$(dirname "$0")/.." && pwd)
N=${KAVFCD_BENCH_N:-2000}
PAIRS=${KAVFCD_BENCH_PAIRS:-9}
IDLE_S=${KAVFCD_BENCH_IDLE:-20}
MEM_N=${KAVFCD_BENCH_MEM:-100000}
TARGET=1.20
IDLE_TARGET=0.5
RSS_SLACK_KB=256
echo "== kavfcd: FCGET through kavfcd (large tree) against ifcsim, idle CPU, memory"
source "$(dirname "$0")/lib.sh"
bench_need kavfcd kavond ifcsim kavfcd kavload_bench
command -v python3 >/dev/null || { echo "kavfcd: python3 missing - skipped"; exit 0; }
bench_init kavfcd

# ifcsim and its agent.
start_ifcsim || exit 1
SPID=${BENCH_PIDS[-1]}
start_kavond -rxto 30 -fcget yes || exit 1
SIM_PORT=$KPORT SIM_KPID=$KPID

# kavfcd on the large tree and its agent, in a directory of their own.
SIM_T=$T
T=$SIM_T/fcd
mkdir -p "$T"
python3 "$ROOT/tests/fixtures/sysfs/make_trees.py" "$T" large || exit 1
"$BIN/kavfcd" --sysfs "$T/large" --socket "$T/ifc.sock" --poll 2 >"$T/kavfcd.out" 2>&1 &
FPID=$!
bench_bg "$FPID"
for _ in $(seq 100); do [[ -S $T/ifc.sock ]] && break; sleep 0.05; done
start_kavond -rxto 30 -fcget yes || exit 1
FCD_PORT=$KPORT FCD_KPID=$KPID
T=$SIM_T

SIM_GET="FCGET .1.3.6.1.4.1.32473.3.4.4.1.6.100000E08B012345"
FCD_GET="FCGET .1.3.6.1.4.1.32473.3.4.4.1.6.20000090FA1B2C3D"
for probe in "$SIM_PORT|$SIM_GET" "$FCD_PORT|$FCD_GET"; do
  reply=$("$BIN/kavload_bench" req "${probe%%|*}" "${probe#*|}")
  [[ $reply =~ ^[0-9]+$ ]] || bench_fail "kavfcd: unexpected reply '$reply' to ${probe#*|}"
done

PIN=()
rate() { "${PIN[@]}" "$BIN/kavload_bench" load "$1" "$2" "$3"; }
measure() {  # measure LABEL
  local fs=() ss=() ratios=() f s c
  rate "$SIM_PORT" "$SIM_GET" 500 >/dev/null && rate "$FCD_PORT" "$FCD_GET" 500 >/dev/null ||
    bench_fail "kavfcd: load failed"
  for _ in $(seq "$PAIRS"); do
    f=$(rate "$FCD_PORT" "$FCD_GET" "$N") || bench_fail "kavfcd: load through kavfcd failed"
    s=$(rate "$SIM_PORT" "$SIM_GET" "$N") || bench_fail "kavfcd: load through ifcsim failed"
    bench_figure "kavfcd: rate through kavfcd" "$f"
    bench_figure "kavfcd: rate through ifcsim" "$s"
    fs+=("$f") ss+=("$s")
    ratios+=("$(awk -v f="$f" -v s="$s" 'BEGIN { printf "%.3f", s / f }')")
  done
  f=$(median "${fs[@]}") s=$(median "${ss[@]}") c=$(median "${ratios[@]}")
  awk -v t="$1" -v f="$f" -v s="$s" -v c="$c" -v tg="$TARGET" -v v="$(verdict "$c" "<=" "$TARGET")" \
    -v runs="${ratios[*]}" 'BEGIN {
    printf "%-11s kavfcd %6d/s (%.1f us)  ifcsim %6d/s (%.1f us)  cost ratio kavfcd/ifcsim %.2f (target <= %.2f) %s  (pair ratios: %s)\n",
      t, f, 1e6 / f, s, 1e6 / s, c, tg, v, runs }'
}
pinned_then_unpinned measure "$SIM_KPID" "$SPID" "$FCD_KPID" "$FPID"

# Idle: the clock ticks kavfcd used over IDLE_S seconds while nothing asks it anything.
ticks() { awk '{ print $14 + $15 }' "/proc/$FPID/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$IDLE_S"
t1=$(ticks)
pct=$(awk -v d="$((t1 - t0))" -v hz="$hz" -v s="$IDLE_S" 'BEGIN { printf "%.3f", 100 * d / hz / s }')
echo "idle  kavfcd $((t1 - t0)) ticks in ${IDLE_S} s with --poll 2 on 64 remote ports, 512 LUNs: ${pct} % of a core (target < ${IDLE_TARGET} %) $(verdict "$pct" "<=" "$IDLE_TARGET")"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$FPID/status"; }
before=$(rss)
rate "$FCD_PORT" "$FCD_GET" "$MEM_N" >/dev/null || bench_fail "kavfcd: load failed"
after=$(rss)
awk -v b="$before" -v a="$after" -v n="$MEM_N" -v s="$RSS_SLACK_KB" \
  -v v="$(verdict "$((after - before))" "<=" "$RSS_SLACK_KB")" 'BEGIN {
  printf "RSS   kavfcd %d kB before, %d kB after %d FCGETs (%+d kB; target <= +%d kB) %s\n",
    b, a, n, a - b, s, v }'
bench_exit
