#!/usr/bin/env bash
# kavsnmp: snmpbulkwalk of the whole enterprise subtree of ifcsim's default topology
# through Debian's snmpd (master agent, UDP on loopback) and kavsnmp, against
# `kavctl tree --json` of the same agent in the same run (process start included on both
# sides). Running: ifcsim, kavond, snmpd, kavsnmp and the two clients, nothing else of ours.
# Two kavsnmp set-ups, one after the other, SNMP_BENCH_ROUNDS rounds of a walk and a tree
# each; the figure is the median of the rounds' ratios (as 20-driver.sh does):
#   cold  --cache 0.3 alone: each walk comes after the cache's lifetime, so its first
#         GETBULK scans the agent (the scan kavctl also makes) before the walk goes on.
#   warm  --cache 0.3 --refresh 60: the view is scanned again every 0.3 s while walks
#         come, in kavsnmp's loop; a walk finds it fresh (or waits for a refresh in flight).
# Every value costs one AgentX GetNext from snmpd to kavsnmp: snmpd (5.9) forwards a GETBULK
# one repetition at a time and never as an AgentX GetBulk (snmpd -Dagentx/master shows 256
# requests for the walk's 255 values, each of mode GETBULK sent as a GetNext; the debug
# output itself slows snmpd, so the timed runs go without it).
# Target: the warm walk, the one a manager meets while kavsnmp refreshes, costs at most 1.5
# times the tree; the cold walk's ratio is printed after it (no target: it pays the tree's
# scan and the exchanges one after the other).
# Usage: bench/85-snmp.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
ROUNDS=${SNMP_BENCH_ROUNDS:-15}
CACHE=0.3  # kavsnmp's cache lifetime
echo "== snmpbulkwalk of the enterprise subtree through snmpd and kavsnmp against kavctl tree"
source "$(dirname "$0")/lib.sh"
bench_need snmp kavsnmp kavond ifcsim kavctl
for t in snmpd snmpbulkwalk snmpget; do
  command -v "$t" >/dev/null || [[ -x /usr/sbin/$t ]] || { echo "snmp: $t not installed - skipped"; exit 0; }
done
SNMPD=$(command -v snmpd || echo /usr/sbin/snmpd)
bench_init snmp
start_ifcsim || exit 1
start_kavond -rxto 30 -fcget yes || exit 1
TARGET=127.0.0.1:$KPORT

UPORT=$(free_port)
cat >"$T/master.conf" <<CONF
agentaddress udp:127.0.0.1:$UPORT
master agentx
agentXSocket $T/agentx.sock
agentXPerms 0700 0700
agentXTimeout 2
rocommunity public 127.0.0.1
CONF
SNMP_PERSISTENT_DIR=$T MIBS= "$SNMPD" -f -Lo -C -I -smux -c "$T/master.conf" >"$T/snmpd.out" 2>&1 &
bench_bg $!
for _ in $(seq 100); do [[ -S $T/agentx.sock ]] && break; sleep 0.05; done
export MIBS=
SNMP=(-v2c -c public -On -t 10 -r 0 "127.0.0.1:$UPORT")
ROOT=.1.3.6.1.4.1.32473.3

# start_kavsnmp ARGS...: kavsnmp answering through the agent, once snmpd answers through it.
start_kavsnmp() {
  "$BIN/kavsnmp" --agent "$TARGET" --agentx "$T/agentx.sock" --cache "$CACHE" "$@" \
    >>"$T/kavsnmp.out" 2>&1 &
  SUBPID=$!
  bench_bg $SUBPID
  for _ in $(seq 200); do
    snmpget "${SNMP[@]}" $ROOT.3.1.0 2>/dev/null | grep -q INTEGER && return 0
    sleep 0.05
  done
  echo "snmp: kavsnmp does not answer ($(tail -3 "$T/kavsnmp.out"))"
  return 1
}
stop_kavsnmp() {
  kill "$SUBPID" 2>/dev/null
  wait "$SUBPID" 2>/dev/null
}

now_ns() { date +%s%N; }
timed() {  # timed COMMAND...: microseconds of one run
  local t0 t1
  t0=$(now_ns)
  "$@" >/dev/null 2>&1 || return 1
  t1=$(now_ns)
  echo $(((t1 - t0) / 1000))
}
best() { printf '%s\n' "$@" | sort -n | head -1; }

# samples NAME TARGET: ROUNDS of (the cache's lifetime, a walk, a tree right after it); the
# figure is the median of the rounds' walk/tree ratios (a walk and the tree beside it meet
# the same load of this shared machine), with the best and median times beside. A tree that
# meets one of kavsnmp's refreshes at the agent is slower: a round in twenty or so at most.
samples() {
  local name=$1 target=$2 ws=() ks=() rs=() r w k n v="(no target)"
  n=$(snmpbulkwalk "${SNMP[@]}" $ROOT 2>/dev/null | grep -c "^$ROOT")
  VALUES=$n
  if [[ $n -lt 150 ]]; then
    echo "snmp: the $name walk found $n values - no figure FAIL ($(tail -3 "$T/kavsnmp.out"))"
    bench_missed
    return 1
  fi
  for ((i = 0; i < ROUNDS; i++)); do
    sleep "$CACHE"
    w=$(timed snmpbulkwalk "${SNMP[@]}" $ROOT) || { echo "snmp: walk failed FAIL"; bench_missed; return 1; }
    k=$(timed "$BIN/kavctl" -q "$TARGET" tree --json) || { echo "snmp: kavctl failed FAIL"; bench_missed; return 1; }
    ws+=("$w") ks+=("$k") rs+=("$(awk -v w="$w" -v k="$k" 'BEGIN { printf "%.3f", w / k }')")
  done
  r=$(median "${rs[@]}")
  [[ -n $target ]] && v="(target <= $target) $(verdict "$r" "<=" "$target")"
  WALK_MEDIAN=$(median "${ws[@]}")
  awk -v name="$name" -v n="$n" -v r="$r" -v v="$v" -v bw="$(best "${ws[@]}")" -v bk="$(best "${ks[@]}")" \
      -v mw="$WALK_MEDIAN" -v mk="$(median "${ks[@]}")" 'BEGIN {
    printf "snmpbulkwalk %s: %d values, walk/tree ratio %s %s  (walk best %.2f median %.2f ms, kavctl tree best %.2f median %.2f ms)\n",
      name, n, r, v, bw / 1000, mw / 1000, bk / 1000, mk / 1000
  }'
}

start_kavsnmp || exit 1
samples "cold (--cache $CACHE alone: a scan on each walk's way)" "" || exit 1
cold=$WALK_MEDIAN
stop_kavsnmp
start_kavsnmp --refresh 60 || exit 1
samples "warm (--cache $CACHE --refresh 60: refreshed in the background)" 1.50 || exit 1
stop_kavsnmp
# Where a walk's time goes: the scan (what the cold walk pays beyond the warm one) and the
# warm walk per value (each value one AgentX exchange; the GETBULKs and the tool's start
# shared among them).
awk -v c="$cold" -v w="$WALK_MEDIAN" -v n="$VALUES" 'BEGIN {
  printf "snmp: medians: the scan on a cold walk'"'"'s way %.2f ms; a warm walk %.1f us a value (one AgentX exchange each)\n",
    (c - w) / 1000, w / n
}'
echo "snmp: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
bench_exit
