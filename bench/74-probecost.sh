#!/usr/bin/env bash
# What one kavgate probe costs, agent by agent: ifcsim's default topology, the fleet's
# average agent and its largest (bench/fleet_topology.py: the agent nearest the fleet's mean
# remote nodes and LUNs, and the one with the most LUNs), each its own ifcsim and kavond, its
# counters held still so that every probe answers the same body. For each: kavgate's CPU per
# probe over a kept-alive connection as Prometheus scrapes, the system calls kavgate makes per
# probe, the agent's exchanges per probe (REV, FCGET and FCGETM requests it served) and the
# size of the answer; then the cores one kavgate needs for 10,000 average agents probed every
# 15 s (target at most 4, as the fleet benchmark judges it at scale).
# PROBECOST_BODIES=DIR keeps one /probe answer of each agent in DIR/NAME.txt, with the lines
# that tell times (probe and scan durations) cut out: two builds' answers then compare with
# diff. PROBECOST_PROBES sets the probes of the default topology (the larger agents get
# fewer in proportion to their size).
# Usage: bench/74-probecost.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")" && pwd)
PYTHON=/usr/bin/python3
PROBES=${PROBECOST_PROBES:-400}
BODIES=${PROBECOST_BODIES:-}
FLEET_SIZE=1000  # the fleet the average and the largest agent are drawn from
LARGE_FLEET=10000
LARGE_FLEET_INTERVAL=15
CORES_TARGET=4
# Answer lines whose values are times: left out of the kept bodies.
TIME_LINES='^kavon_(probe|scan)_duration_seconds |^kavon_scrape_'
echo "== kavgate's cost per probe: default topology, the fleet's average and largest agent"
source "$HERE/lib.sh"
bench_need probecost kavond ifcsim kavgate kavctl
for p in "$PYTHON" curl perf; do
  command -v "$p" >/dev/null || { echo "probecost: $p not installed - skipped"; exit 0; }
done
[[ $PROBES =~ ^[1-9][0-9]*$ ]] || bench_fail "probecost: PROBECOST_PROBES must be a positive number"
[[ -z $BODIES ]] || mkdir -p "$BODIES" || bench_fail "probecost: cannot make $BODIES"
bench_init probecost
trap 'bench_stop_all 10' EXIT

# The topologies, counters held still (every rate 0).
"$BIN/ifcsim" --topology >"$T/default.json" || bench_fail "probecost: ifcsim --topology failed"
timeout 120 "$PYTHON" "$HERE/fleet_topology.py" "$FLEET_SIZE" "$T/fleet" >/dev/null ||
  bench_fail "probecost: fleet topologies not written"
average=$(awk '{ r[$1] = $3; l[$1] = $4; sr += $3; sl += $4; n++ }
  END { mr = sr / n; ml = sl / n; best = -1
        for (i in r) { d = (r[i] - mr) ^ 2 / mr ^ 2 + (l[i] - ml) ^ 2 / ml ^ 2
                       if (best < 0 || d < best || (d == best && i + 0 < pick + 0)) { best = d; pick = i } }
        print pick }' "$T/fleet/sizes")
largest=$(sort -k4,4n -k1,1n "$T/fleet/sizes" | tail -1 | cut -d' ' -f1)
cp "$T/fleet/agent-$average.json" "$T/average.json"
cp "$T/fleet/agent-$largest.json" "$T/large.json"
"$PYTHON" - "$T/default.json" "$T/average.json" "$T/large.json" <<'EOF' || bench_fail "probecost: topologies not held still"
import json, sys
def still(node):
    if isinstance(node, dict):
        if "rate" in node and "base" in node:
            node["rate"] = 0
        for v in node.values():
            still(v)
    elif isinstance(node, list):
        for v in node:
            still(v)
for path in sys.argv[1:]:
    with open(path) as f:
        topology = json.load(f)
    still(topology)
    with open(path, "w") as f:
        json.dump(topology, f)
EOF

NAMES=(default average large)
declare -A WHAT=([default]="ifcsim's default topology"
  [average]="the fleet's average agent ($(awk -v i="$average" '$1 == i {print $2 " adapters, " $3 " remote nodes, " $4 " LUNs"}' "$T/fleet/sizes"))"
  [large]="the fleet's largest agent ($(awk -v i="$largest" '$1 == i {print $2 " adapters, " $3 " remote nodes, " $4 " LUNs"}' "$T/fleet/sizes"))")
declare -A PORT
for name in "${NAMES[@]}"; do
  mkdir "$T/$name"
  "$BIN/ifcsim" -t "$T/$name.json" "$T/$name/ifc.sock" >"$T/$name/ifcsim.out" 2>&1 &
  bench_bg $!
  for _ in $(seq 200); do [[ -S $T/$name/ifc.sock ]] && break; sleep 0.05; done
  [[ -S $T/$name/ifc.sock ]] || bench_fail "probecost: ifcsim ($name) did not start"
  for _ in 1 2 3 4 5; do
    PORT[$name]=$(pick_port)
    (cd "$T/$name" && IFC_DEVICE="$T/$name/ifc.sock" exec "$BIN/kavond" -port "${PORT[$name]}" \
      -fcget yes >"$T/$name/kavond.out" 2>&1) &
    pid=$!
    if wait_port "${PORT[$name]}" "$pid"; then bench_bg "$pid"; break; fi
    kill "$pid" 2>/dev/null
    PORT[$name]=""
  done
  [[ -n ${PORT[$name]} ]] || bench_fail "probecost: kavond ($name) did not start"
done
{
  echo "["
  for name in "${NAMES[@]}"; do
    printf '  {"targets": ["127.0.0.1:%s"], "labels": {"name": "%s"}}%s\n' "${PORT[$name]}" "$name" \
      "$([[ $name != large ]] && echo ,)"
  done
  echo "]"
} >"$T/targets.json"
start_kavgate probecost "$T/kavgate.out" --targets "$T/targets.json" --timeout 60

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# probes N NAME: N probes of the agent, one after another over one kept-alive connection;
# fails unless every answer is a 200 with the agent up.
probes() {
  local url="http://127.0.0.1:$GPORT/probe?target=127.0.0.1:${PORT[$2]}"
  local list=$T/$2/urls
  for ((i = 0; i < $1; i++)); do echo "url = \"$url\""; echo "output = \"/dev/null\""; done >"$list"
  curl -s --max-time 600 -K "$list" -w '%{http_code}\n' >"$T/$2/codes" || return 1
  [[ $(grep -c '^200$' "$T/$2/codes") == "$1" ]]
}
hz=$(getconf CLK_TCK)
declare -A MS
for name in "${NAMES[@]}"; do
  url="http://127.0.0.1:$GPORT/probe?target=127.0.0.1:${PORT[$name]}"
  # The first probe opens the agent's driver session and the counters' history.
  curl -s --max-time 60 -o "$T/$name/first.txt" "$url" || bench_fail "probecost: no first probe ($name)"
  curl -s --max-time 60 -o "$T/$name/body.txt" "$url" || bench_fail "probecost: no probe ($name)"
  grep -qx 'kavon_up 1' "$T/$name/body.txt" ||
    bench_fail "probecost: the $name agent is not up: $(head -c 300 "$T/$name/body.txt")"
  bytes=$(grep -Ev "$TIME_LINES" "$T/$name/body.txt" | wc -c)
  [[ -z $BODIES ]] || grep -Ev "$TIME_LINES" "$T/$name/body.txt" >"$BODIES/$name.txt"
  # As many probes as take about the default topology's PROBES in answer bytes.
  n=$((PROBES * $(grep -Ev "$TIME_LINES" "$T/default/body.txt" | wc -c) / bytes))
  ((n < 20)) && n=20
  c0=$(cpu_ticks "$GPID")
  probes "$n" "$name" || bench_fail "probecost: a probe of the $name agent failed"
  c1=$(cpu_ticks "$GPID")
  bench_figure "probecost: kavgate's CPU time before the $name probes" "$c0"
  bench_figure "probecost: kavgate's CPU time after the $name probes" "$c1"
  ((c1 > c0)) || bench_fail "probecost: no CPU time counted for $n probes of the $name agent"
  ms=$(awk -v c=$((c1 - c0)) -v hz="$hz" -v n="$n" 'BEGIN {printf "%.3f", c * 1000 / hz / n}')
  MS[$name]=$ms
  # The system calls and the sockets kavgate opens (one an exchange with the agent), counted
  # by the kernel's tracepoints over a shorter run.
  m=$((n / 4 + 5))
  perf stat -x, -e raw_syscalls:sys_enter,syscalls:sys_enter_socket -p "$GPID" -o "$T/$name/perf" \
    2>/dev/null &
  perf_pid=$!
  sleep 0.5
  probes "$m" "$name" || bench_fail "probecost: a probe of the $name agent failed"
  kill -INT "$perf_pid"
  wait "$perf_pid"
  calls=$(awk -F, '$3 == "raw_syscalls:sys_enter" {print $1}' "$T/$name/perf")
  sockets=$(awk -F, '$3 == "syscalls:sys_enter_socket" {print $1}' "$T/$name/perf")
  if [[ $calls =~ ^[0-9]+$ && $sockets =~ ^[0-9]+$ ]]; then
    per_probe=$(awk -v c="$calls" -v n="$m" 'BEGIN {printf "%.0f", c / n}')
    exchanges=$(awk -v c="$sockets" -v n="$m" 'BEGIN {printf "%.1f", c / n}')
  else  # perf may not reach the kernel's tracepoints here (not root, paranoid setting)
    echo "probecost: system calls not counted: $(tr '\n' ' ' <"$T/$name/perf" | head -c 200)"
    per_probe="(not counted)" exchanges="(not counted)"
  fi
  echo "probecost: ${WHAT[$name]}: $n probes, $bytes bytes an answer, kavgate CPU $ms ms a probe," \
    "$per_probe system calls a probe, $exchanges exchanges with the agent a probe"
done
cores=$(awk -v ms="${MS[average]}" -v n=$LARGE_FLEET -v s=$LARGE_FLEET_INTERVAL 'BEGIN {printf "%.2f", ms / 1000 * n / s}')
echo "cores for $LARGE_FLEET average agents every $LARGE_FLEET_INTERVAL s, one probe at a time $cores" \
  "(target <= $CORES_TARGET) $(verdict "$cores" "<=" $CORES_TARGET)"
bench_exit
