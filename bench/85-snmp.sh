#!/usr/bin/env bash
# kavsnmp: snmpbulkwalk of the whole enterprise subtree of ifcsim's default topology
# through Debian's snmpd (master agent) and kavsnmp, against `kavctl tree --json` of the
# same agent in the same run. Each walk starts with kavsnmp's cache expired, so it costs
# one scan of the agent as kavctl's does (process start included on both sides);
# SNMP_BENCH_ROUNDS alternating samples, the best of each side, the medians beside.
# Target: the walk costs at most 1.5 times the tree (ratio <= 1.50).
# Usage: bench/85-snmp.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
ROUNDS=${SNMP_BENCH_ROUNDS:-15}
CACHE=0.3  # kavsnmp's cache lifetime: each sample waits it out before its walk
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
"$BIN/kavsnmp" --agent "$TARGET" --agentx "$T/agentx.sock" --cache "$CACHE" >"$T/kavsnmp.out" 2>&1 &
bench_bg $!
export MIBS=
SNMP=(-v2c -c public -On -t 10 -r 0 "127.0.0.1:$UPORT")
ROOT=.1.3.6.1.4.1.32473.3
for _ in $(seq 200); do
  snmpget "${SNMP[@]}" $ROOT.3.1.0 2>/dev/null | grep -q INTEGER && break
  sleep 0.05
done
N=$(snmpbulkwalk "${SNMP[@]}" $ROOT 2>/dev/null | grep -c "^$ROOT")
if [[ $N -lt 150 ]]; then
  echo "snmp: the walk found $N values - no figure ($(tail -3 "$T/kavsnmp.out"))"
  exit 1
fi

now_ns() { date +%s%N; }
timed() {  # timed COMMAND...: microseconds of one run
  local t0 t1
  t0=$(now_ns)
  "$@" >/dev/null 2>&1 || return 1
  t1=$(now_ns)
  echo $(((t1 - t0) / 1000))
}
ws=() ks=()
for ((r = 0; r < ROUNDS; r++)); do
  sleep "$CACHE"
  ws+=("$(timed snmpbulkwalk "${SNMP[@]}" $ROOT)") || { echo "snmp: walk failed"; exit 1; }
  ks+=("$(timed "$BIN/kavctl" -q "$TARGET" tree --json)") || { echo "snmp: kavctl failed"; exit 1; }
done
best() { printf '%s\n' "$@" | sort -n | head -1; }
w=$(best "${ws[@]}") k=$(best "${ks[@]}")
mw=$(median "${ws[@]}") mk=$(median "${ks[@]}")
r=$(awk -v w="$w" -v k="$k" 'BEGIN { printf "%.3f", w / k }')
awk -v w="$w" -v k="$k" -v mw="$mw" -v mk="$mk" -v n="$N" -v r="$r" -v v="$(verdict "$r" "<=" 1.50)" 'BEGIN {
  printf "snmpbulkwalk: %d values, walk %.2f ms, kavctl tree %.2f ms, ratio %s (target <= 1.50) %s  (medians %.2f / %.2f ms, ratio %.3f)\n",
    n, w / 1000, k / 1000, r, v, mw / 1000, mk / 1000, mw / mk
}'
bench_exit
