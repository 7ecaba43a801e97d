#!/usr/bin/env bash
# The fleet past one machine, from the shipped recipe: SHARDS_AGENTS agents (kavond, each
# with its own ifcsim and a generated topology, see fleet_topology.py), two kavgate
# instances and two Prometheus servers (packaging/prometheus/prometheus-shard.yml, shard 1
# from its two "this shard" lines, every SHARDS_INTERVAL seconds) that share the agents by
# hashmod, each scraping its half through its own kavgate and writing to one
# VictoriaMetrics (the flags of victoria-metrics.default) with remote_write, for
# SHARDS_SECONDS seconds. Figures: the scrapes and failed scrapes of each shard (a target
# scraped by both, or by neither, counts as a failure), and the fleet's queries answered
# by VictoriaMetrics against the sum of the shards' own answers at the same instant.
# Without SHARDS_AGENTS the fleet is sized to the CPUs this script may use (8 agents a CPU,
# at most 400). Exit status 1 with a FAIL line when a scrape failed, a figure could not be
# read, or the store's answer is not the shards' sum.
# Usage: bench/76-shards.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")" && pwd)
EXAMPLES=$HERE/../packaging/prometheus
CPUS=$(nproc)
AGENTS_PER_CPU=8
MAX_AGENTS=400
SIZED=""
if [[ -z ${SHARDS_AGENTS:-} ]]; then
  SHARDS_AGENTS=$((CPUS * AGENTS_PER_CPU))
  ((SHARDS_AGENTS > MAX_AGENTS)) && SHARDS_AGENTS=$MAX_AGENTS
  SIZED=" (sized to the $CPUS CPUs given: $AGENTS_PER_CPU agents a CPU; SHARDS_AGENTS overrides)"
fi
AGENTS=$SHARDS_AGENTS
RUN=${SHARDS_SECONDS:-90}
INTERVAL=${SHARDS_INTERVAL:-5}
PROMETHEUS=${PROMETHEUS:-/usr/bin/prometheus}
STORE=${VICTORIA_METRICS:-/usr/bin/victoria-metrics}
PYTHON=/usr/bin/python3
START_PATIENCE=60    # seconds for the agents, kavgates, Prometheus and the store to come up
STOP_PATIENCE=15     # seconds for everything to stop on SIGTERM before SIGKILL
STORE_PATIENCE=90    # seconds for the store to hold every sample up to the instant asked
STORE_LAG=20         # seconds between the instant asked and now
THREADS_PER_AGENT=5  # kavond's four threads and its ifcsim
SHARDS=2

echo "== two shards: $AGENTS agents, two kavgates and two Prometheus every $INTERVAL s for $RUN s, into VictoriaMetrics$SIZED"
source "$HERE/lib.sh"
bench_need shards kavond ifcsim kavgate
for p in "$PROMETHEUS" "$STORE" "$PYTHON" curl timeout; do
  command -v "$p" >/dev/null || { echo "shards: $p not installed - skipped"; exit 0; }
done
for v in AGENTS RUN INTERVAL; do
  [[ ${!v} =~ ^[1-9][0-9]*$ ]] || bench_fail "shards: SHARDS_$v must be a positive number"
done
((AGENTS >= SHARDS)) || bench_fail "shards: SHARDS_AGENTS must be at least $SHARDS"
fleet_limits shards "$AGENTS" "$THREADS_PER_AGENT"
echo "shards: $CPUS CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"

bench_init shards
trap 'bench_stop_all $STOP_PATIENCE' EXIT
trap 'exit 130' INT TERM

timeout 120 "$PYTHON" "$HERE/fleet_topology.py" "$AGENTS" "$T/topology" >"$T/totals" ||
  bench_fail "shards: topologies not written"
echo "shards: $(cat "$T/totals")"
start_fleet shards "$AGENTS" "$T/topology" "$START_PATIENCE"
fleet_targets "$AGENTS" >"$T/targets.json"

# The store with the shipped flags, its data and address this run's own.
flags=$(sed -n 's/^ARGS="\(.*\)"$/\1/p' "$EXAMPLES/victoria-metrics.default")
[[ -n $flags ]] || { echo "shards: no ARGS line in victoria-metrics.default - FAIL"; exit 1; }
for _ in 1 2 3; do
  VPORT=$(pick_port)
  args=()
  for f in $flags; do
    case $f in
      -storageDataPath=*) f=-storageDataPath=$T/store ;;
      -httpListenAddr=*) f=-httpListenAddr=127.0.0.1:$VPORT ;;
    esac
    args+=("$f")
  done
  "$STORE" "${args[@]}" -loggerLevel=WARN >"$T/store.out" 2>&1 &
  VPID=$!
  if wait_port "$VPORT" "$VPID" && kill -0 "$VPID" 2>/dev/null; then
    bench_bg "$VPID"
    break
  fi
  kill "$VPID" 2>/dev/null
  wait "$VPID" 2>/dev/null
  VPID=
done
[[ -n $VPID ]] || bench_fail "shards: victoria-metrics did not start: $(tail -3 "$T/store.out")"

# Each shard: its kavgate, then its Prometheus from the shipped file.
GATE=() PROM=()
for ((s = 0; s < SHARDS; s++)); do
  start_kavgate shards "$T/kavgate-$s.out" --targets "$T/targets.json"
  GATE[s]=$GPORT
  config=$T/prometheus-$s.yml
  sed -e "s|^\(  *shard: \)\"0\"  *# this shard\$|\1\"$s\"|" \
    -e "s|^\(  *regex: \)\"0\"  *# this shard\$|\1\"$s\"|" \
    -e "s|scrape_interval: 15s|scrape_interval: ${INTERVAL}s|" \
    -e "s|scrape_timeout: 10s|scrape_timeout: ${INTERVAL}s|" \
    -e "s|^  - kavon-alerts.yml\$|  - $EXAMPLES/kavon-alerts.yml|" \
    -e "s|targets: \[alertmanager.example:9093\]|targets: []|" \
    -e "s|/etc/kavgate/targets.json|$T/targets.json|" \
    -e "s|127.0.0.1:9678|127.0.0.1:${GATE[s]}|g" \
    -e "s|http://victoria-metrics.example:8428/|http://127.0.0.1:$VPORT/|" \
    "$EXAMPLES/prometheus-shard.yml" >"$config"
  left='# this shard|\.example|127\.0\.0\.1:9678([^0-9]|$)'
  if grep -qE "$left" "$config"; then
    echo "shards: prometheus-shard.yml changed; not replaced: $(grep -E "$left" "$config" | head -3) - FAIL"
    exit 1
  fi
  start_prometheus shards "$config" "$T/prometheus-$s" "$START_PATIENCE"
  PROM[s]=$PPORT
done

# query PORT PROMQL [TIME]: the answer of an instant query (Prometheus' API, the store's too).
query() {
  curl -s --max-time 60 -G "http://127.0.0.1:$1/api/v1/query" --data-urlencode "query=$2" \
    ${3:+--data-urlencode "time=$3"}
}
# value PORT PROMQL [TIME]: the one sample's value of a query ("" when not one sample).
value() {
  query "$@" | "$PYTHON" -c 'import json, sys
r = json.load(sys.stdin)["data"]["result"]
print(r[0]["value"][1] if len(r) == 1 else "")' 2>/dev/null
}
# The clock starts once the shards together scrape every target.
deadline=$((SECONDS + START_PATIENCE + 2 * INTERVAL))
scraped() {  # the targets the shards scrape between them
  local s n sum=0
  for ((s = 0; s < SHARDS; s++)); do
    n=$(value "${PROM[s]}" 'count(up{job="kavon"})')
    [[ $n =~ ^[0-9]+$ ]] && sum=$((sum + n))
  done
  echo "$sum"
}
until [[ $(scraped) == "$AGENTS" ]]; do
  ((SECONDS < deadline)) || { echo "shards: the shards scrape $(scraped) of $AGENTS targets - FAIL"; exit 1; }
  sleep 0.5
done
t_start=$(date +%s)
sleep "$RUN" &
wait $!
t_end=$(date +%s)
span=$((t_end - t_start))

status=0
all_scrapes=0 all_failed=0
declare -A SCRAPED_BY
for ((s = 0; s < SHARDS; s++)); do
  query "${PROM[s]}" "up{job=\"kavon\"}[${span}s]" "$t_end" >"$T/up-$s.json"
  query "${PROM[s]}" "scrape_duration_seconds{job=\"kavon\"}[${span}s]" "$t_end" >"$T/duration-$s.json"
  read -r scrapes failed series median p99 max < <(timeout 60 "$PYTHON" "$HERE/fleet_samples.py" \
    "$T/up-$s.json" "$T/duration-$s.json" 2>"$T/failures-$s") ||
    { echo "shards: no samples from shard $s - FAIL"; exit 1; }
  [[ $scrapes =~ ^[0-9]+$ && $failed =~ ^[0-9]+$ ]] || { echo "shards: shard $s's scrape count could not be read - FAIL"; exit 1; }
  sed "s/^/shards: shard $s /" "$T/failures-$s"
  printf 'shards: shard %d: %d targets, failed scrapes %d of %d; scrape duration median %.3f s, 99th percentile %.3f s, max %.3f s\n' \
    "$s" "$series" "$failed" "$scrapes" "$median" "$p99" "$max"
  all_scrapes=$((all_scrapes + scrapes)) all_failed=$((all_failed + failed))
  for i in $("$PYTHON" -c 'import json, sys
for r in json.load(open(sys.argv[1]))["data"]["result"]: print(r["metric"]["instance"])' "$T/up-$s.json"); do
    SCRAPED_BY[$i]+="$s"
  done
done
twice=0 never=0
for ((i = 0; i < AGENTS; i++)); do
  by=${SCRAPED_BY[127.0.0.1:${KPORT[i]}]:-}
  ((${#by} > 1)) && ((twice++))
  [[ -z $by ]] && ((never++))
done
expected=$((AGENTS * span / INTERVAL))
awk -v s="$all_scrapes" -v f="$all_failed" -v tw="$twice" -v nv="$never" -v e="$expected" -v span="$span" 'BEGIN {
  ok = f == 0 && tw == 0 && nv == 0 && s >= 0.9 * e
  printf "shards: failed scrapes %d of %d (about %d due in %d s; targets scraped by both shards %d, by neither %d; target 0) %s\n",
    f, s, e, span, tw, nv, ok ? "PASS" : "FAIL"
  exit ok ? 0 : 1
}' || status=1

# The fleet's queries at one instant: the store's answer against the shards' sum, asked
# again (the instant moving on) until the store holds every sample up to it.
fleet_queries=('count(kavon_up)' 'sum(kavon_up)' 'sum(kavon_fibrechannel_tx_bytes_total)'
  'count(kavon_fibrechannel_link_up)' 'count(count by (instance) (up{job="kavon"}))')
# The instant is within the run, and STORE_LAG seconds old: past the store's latency offset
# (victoria-metrics.default) and remote_write's batches.
deadline=$((SECONDS + STORE_PATIENCE))
while :; do
  at=$(($(date +%s) - STORE_LAG))
  ((at < t_start + INTERVAL)) && at=$((t_start + INTERVAL)) && sleep $((at + STORE_LAG - $(date +%s)))
  agree=1 lines=()
  for q in "${fleet_queries[@]}"; do
    a=$(value "${PROM[0]}" "$q" "$at") b=$(value "${PROM[1]}" "$q" "$at") w=$(value "$VPORT" "$q" "$at")
    line=$(awk -v q="$q" -v a="$a" -v b="$b" -v w="$w" 'BEGIN {
      known = a != "" && b != "" && w != ""
      printf "%s: store %s, shards %s + %s = %s %s", q, w == "" ? "none" : w, a == "" ? "none" : a,
        b == "" ? "none" : b, known ? sprintf("%.17g", a + b) : "none", known && w + 0 == a + b ? "equal" : "DIFFERENT"
    }')
    lines+=("$line")
    [[ $line == *" equal" ]] || agree=0
  done
  ((agree || SECONDS >= deadline)) && break
  sleep 2
done
for line in "${lines[@]}"; do echo "shards: $line"; done
# The whole fleet, once: every agent up.
whole=$(value "$VPORT" 'count(kavon_up == 1)' "$at")
[[ $whole == "$AGENTS" ]] || { echo "shards: the store counts ${whole:-no} agents up of $AGENTS"; agree=0; }
echo "shards: the fleet's queries in VictoriaMetrics equal to the sum of the shards' answers $( ((agree)) && echo PASS || echo FAIL)"
((agree)) || status=1
exit $status
