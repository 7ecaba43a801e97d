#!/usr/bin/env bash
# FCGET through the driver: sequential FCGET round trips per second of a generic FCP
# object (kavond -> ifcsim -> kavond) against REV round trips of the same kavond in the
# same run; the cost ratio is the time of an FCGET over the time of a REV (target <= 1.4),
# and their difference the driver hop. The ratio is the median of FCGET_BENCH_PAIRS
# (default 9) rounds of adjacent runs, each round's own ratio, once with kavond, ifcsim and
# the client on the same two CPUs (steady figures) and once where the scheduler puts them
# (these swing with the machine's load). Each round also times a plain Unix-socket
# ping-pong between two processes placed as the agent's and ifcsim's threads are: an FCGET
# is a REV plus one exchange with another process, and the ratio of a REV plus a ping-pong
# round trip, printed beside, shows what the machine's wake-ups alone would make of it.
# Then kavond's resident size before and after
# FCGET_BENCH_MEM requests (default 100000): flat, that is at most 256 kB more (a leak of
# even one heap block per request would add over 3 MB).
# Usage: bench/30-fcget.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
N=${FCGET_BENCH_N:-2000}
PAIRS=${FCGET_BENCH_PAIRS:-9}
MEM_N=${FCGET_BENCH_MEM:-100000}
TARGET=1.40
RSS_SLACK_KB=256
echo "== FCGET through the driver: round trips/s against REV of the same agent"
source "$(dirname "$0")/lib.sh"
bench_need fcget kavond ifcsim kavload_bench driver_bench
bench_init fcget
start_ifcsim || exit 1
SPID=${BENCH_PIDS[-1]}
start_kavond -rxto 30 -fcget yes || exit 1

# FCP object 5 (send operations) of the first local node of ifcsim's built-in topology.
FCGET="FCGET .1.3.6.1.4.1.32473.3.4.4.1.6.100000E08B012345"
reply=$("$BIN/kavload_bench" req "$KPORT" "$FCGET")
[[ $reply =~ ^[0-9]+$ ]] || bench_fail "fcget: unexpected reply '$reply'"

PIN=()
rate() { "${PIN[@]}" "$BIN/kavload_bench" load "$KPORT" "$1" "$2"; }
# The ping-pong's two processes go where the agent's and ifcsim's threads go.
pingpong() { "${PIN[@]}" "$BIN/driver_bench" pingpong "$N"; }
measure() {  # measure LABEL
  local fs=() rs=() ratios=() plain=() f r c p pp
  rate REV 500 >/dev/null && rate "$FCGET" 500 >/dev/null || bench_fail "fcget: load failed"
  for _ in $(seq "$PAIRS"); do
    f=$(rate "$FCGET" "$N") || bench_fail "fcget: FCGET load failed"
    r=$(rate REV "$N") || bench_fail "fcget: REV load failed"
    p=$(pingpong) || bench_fail "fcget: ping-pong failed"
    bench_figure "fcget: FCGET rate" "$f"
    bench_figure "fcget: REV rate" "$r"
    bench_figure "fcget: ping-pong rate" "$p"
    fs+=("$f") rs+=("$r")
    ratios+=("$(awk -v f="$f" -v r="$r" 'BEGIN { printf "%.3f", r / f }')")
    plain+=("$(awk -v p="$p" -v r="$r" 'BEGIN { printf "%.3f", 1 + r / p }')")
  done
  f=$(median "${fs[@]}") r=$(median "${rs[@]}") c=$(median "${ratios[@]}") pp=$(median "${plain[@]}")
  awk -v t="$1" -v f="$f" -v r="$r" -v c="$c" -v pp="$pp" -v tg="$TARGET" \
    -v v="$(verdict "$c" "<=" "$TARGET")" -v runs="${ratios[*]}" 'BEGIN {
    printf "%-11s FCGET %6d/s (%.1f us)  REV %6d/s (%.1f us)  hop %.1f us  cost ratio FCGET/REV %.2f (target <= %.2f) %s  REV + a ping-pong %.2f  (round ratios: %s)\n",
      t, f, 1e6 / f, r, 1e6 / r, 1e6 / f - 1e6 / r, c, tg, v, pp, runs }'
}

# Every thread of kavond and ifcsim moves to the pair, and the client runs there too.
pinned_then_unpinned measure "$KPID" "$SPID"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$KPID/status"; }
before=$(rss)
rate "$FCGET" "$MEM_N" >/dev/null || bench_fail "fcget: load failed"
after=$(rss)
awk -v b="$before" -v a="$after" -v n="$MEM_N" -v s="$RSS_SLACK_KB" \
  -v v="$(verdict "$((after - before))" "<=" "$RSS_SLACK_KB")" 'BEGIN {
  printf "RSS   kavond %d kB before, %d kB after %d FCGETs (%+d kB; target <= +%d kB) %s\n",
    b, a, n, a - b, s, v }'
bench_exit
