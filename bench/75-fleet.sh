#!/usr/bin/env bash
# The fleet: FLEET_AGENTS agents (kavond, each with its own ifcsim and a generated topology
# of 1 to 4 adapters, 0 to 64 remote nodes per adapter, 0 to 8 LUNs each, see
# fleet_topology.py), one kavgate with all of them in its targets file, and Debian's
# Prometheus scraping every agent through kavgate every FLEET_INTERVAL seconds for
# FLEET_SECONDS seconds. Figures: failed scrapes (`up` 0, target none), the median and 99th
# percentile of Prometheus' own scrape_duration_seconds, kavgate's CPU per probe and its
# resident memory; from the CPU per probe, the cores kavgate needs for 10,000 such agents
# scraped every 15 s: target at most 4. Then, with Prometheus stopped, one probe of
# FLEET_COMPARE agents of spread sizes against the same requests sent one after another by
# the load client (the best of FLEET_COMPARE_ROUNDS alternating samples each): target ratio
# <= 1.20.
# FLEET_BLACKHOLED=P adds P per cent as many targets again that take the connection and never
# answer (their probes run into their time-out): the agents' scrapes must still all succeed.
# kavgate runs on a quarter of the CPUs given, the fleet and Prometheus on the others
# (FLEET_SHARED=1: all on all). Without FLEET_AGENTS the fleet is sized to its CPUs (25
# agents a CPU, at most 1000). Exit status 1 with a FAIL line when a scrape failed, a figure could not be
# read, or a target was missed; the failures seen are listed.
# Usage: bench/75-fleet.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib.sh"
# kavgate runs on CPUs of its own, a quarter of those given (the last ones), and the fleet
# (agents, their ifcsims, Prometheus) on the rest, as kavgate runs apart from its agents in
# production: sharing the fleet's CPUs, its CPU time a probe would also carry the
# interference of two thousand other processes (caches, run queues; a third more at 1,000
# agents). FLEET_SHARED=1 runs everything together.
if [[ -z ${FLEET_SHARED:-} && -z ${GATE_CPUS:-} ]]; then
  mapfile -t allowed < <(allowed_cpus)
  if ((${#allowed[@]} >= 4)); then
    gate=$((${#allowed[@]} / 4))
    GATE_CPUS=$(printf '%s\n' "${allowed[@]: -gate}" | paste -sd,)
    FLEET_CPUS=$(printf '%s\n' "${allowed[@]:0:${#allowed[@]}-gate}" | paste -sd,)
    export GATE_CPUS
    exec taskset -c "$FLEET_CPUS" bash "$0" "$@"
  fi
fi
CPUS=$(nproc)
AGENTS_PER_CPU=25
MAX_AGENTS=1000
SIZED=""
if [[ -z ${FLEET_AGENTS:-} ]]; then
  FLEET_AGENTS=$((CPUS * AGENTS_PER_CPU))
  ((FLEET_AGENTS > MAX_AGENTS)) && FLEET_AGENTS=$MAX_AGENTS
  SIZED=" (sized to the $CPUS CPUs given: $AGENTS_PER_CPU agents a CPU; FLEET_AGENTS overrides)"
fi
AGENTS=$FLEET_AGENTS
RUN=${FLEET_SECONDS:-120}
INTERVAL=${FLEET_INTERVAL:-5}
COMPARE=${FLEET_COMPARE:-9}
ROUNDS=${FLEET_COMPARE_ROUNDS:-5}
BLACKHOLED=${FLEET_BLACKHOLED:-0}
[[ $BLACKHOLED =~ ^[0-9]+$ ]] || { echo "fleet: FLEET_BLACKHOLED must be a whole number of per cent FAIL"; exit 1; }
HOLES=$((AGENTS * BLACKHOLED / 100))
# The agents' series only: the black-holed targets carry the label blackhole="1".
LIVE='job="kavon",blackhole!="1"'
PROMETHEUS=${PROMETHEUS:-/usr/bin/prometheus}
PYTHON=/usr/bin/python3
RATIO_TARGET=1.20
# The fleet one kavgate must carry: this many average agents, each probed every so many
# seconds, on at most CORES_TARGET cores (extrapolated from the CPU a probe took here).
LARGE_FLEET=10000
LARGE_FLEET_INTERVAL=15
CORES_TARGET=4
START_PATIENCE=60    # seconds for the agents, kavgate and Prometheus to come up
STOP_PATIENCE=15     # seconds for everything to stop on SIGTERM before SIGKILL
THREADS_PER_AGENT=5  # kavond's four threads and its ifcsim
EVENT_LOG_OIDS='32473\.3\.5\.[12]\.'  # kavctl tree reads the event log; a probe does not

HOLES_TEXT=""
((HOLES)) && HOLES_TEXT="; and $HOLES targets that never answer ($BLACKHOLED %)"
echo "== the fleet: $AGENTS agents through one kavgate, Prometheus every $INTERVAL s for $RUN s$SIZED$HOLES_TEXT"
bench_need fleet kavond ifcsim kavgate kavctl kavload_bench
for p in "$PROMETHEUS" "$PYTHON" curl ss timeout; do
  command -v "$p" >/dev/null || { echo "fleet: $p not installed - skipped"; exit 0; }
done
for v in AGENTS RUN INTERVAL COMPARE ROUNDS; do
  [[ ${!v} =~ ^[1-9][0-9]*$ ]] || bench_fail "fleet: FLEET_$v must be a positive number"
done
((COMPARE > AGENTS)) && COMPARE=$AGENTS

fleet_limits fleet "$((AGENTS + HOLES))" "$THREADS_PER_AGENT"
PLACED="kavgate among them"
[[ -n ${GATE_CPUS:-} ]] && PLACED="kavgate apart on CPUs $GATE_CPUS"
echo "fleet: $(nproc) CPUs ($(taskset -pc $$ | sed 's/.*: //')), $PLACED; load average $(cut -d' ' -f1-3 /proc/loadavg), ulimit -n $(ulimit -n), -u $(ulimit -u)"

bench_init fleet
# Everything started is stopped by its saved PID; whatever ignores SIGTERM gets SIGKILL.
trap 'bench_stop_all $STOP_PATIENCE' EXIT
trap 'exit 130' INT TERM

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
status_kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
gate_metric() {  # gate_metric NAME: the sum of a family's samples in kavgate's /metrics
  local m
  m=$(curl -sf --max-time 10 "http://127.0.0.1:$GPORT/metrics") || return 1
  grep -q "^$1" <<<"$m" || return 1
  awk -v n="$1" '$1 == n || index($1, n "{") == 1 {s += $2} END {printf "%.6f\n", s}' <<<"$m"
}
# figure NAME VALUE: VALUE when it is a number, else a FAIL line and the end of the run.
agent_requests() {  # agent_requests I: the FCGET and REV requests agent I served so far
  timeout 30 "$BIN/kavctl" -t 10 "127.0.0.1:${KPORT[$1]}" stats |
    awk '$1 == "FCGET" || $1 == "REV" {s += $2} END {print s + 0}'
}
fleet_requests() {
  local i s=0
  for ((i = 0; i < AGENTS; i++)); do s=$((s + $(agent_requests "$i"))); done
  echo "$s"
}

timeout 120 "$PYTHON" "$HERE/fleet_topology.py" "$AGENTS" "$T/topology" >"$T/totals" ||
  bench_fail "fleet: topologies not written"
echo "fleet: $(cat "$T/totals")"

start_fleet fleet "$AGENTS" "$T/topology" "$START_PATIENCE"

# The black holes: listening sockets that take each connection and never read it.
HOLE_PORTS=()
if ((HOLES)); then
  "$PYTHON" -c '
import socket, sys, time
holes = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    holes.append(s)
print(" ".join(str(h.getsockname()[1]) for h in holes), flush=True)
time.sleep(1e9)' "$HOLES" >"$T/holes.ports" &
  bench_bg $!
  for _ in $(seq 100); do [[ -s $T/holes.ports ]] && break; sleep 0.1; done
  read -ra HOLE_PORTS <"$T/holes.ports"
  ((${#HOLE_PORTS[@]} == HOLES)) || { echo "fleet: the black holes did not open - FAIL"; exit 1; }
fi

# kavgate with every agent (and black hole) in its targets file (file_sd JSON, also
# Prometheus' targets).
{
  fleet_targets "$AGENTS" | sed '$d'
  for port in "${HOLE_PORTS[@]}"; do
    printf '  ,{"targets": ["127.0.0.1:%s"], "labels": {"name": "hole-%s", "blackhole": "1"}}\n' "$port" "$port"
  done
  echo "]"
} >"$T/targets.json"
start_kavgate fleet "$T/kavgate.out" --targets "$T/targets.json"

# Every agent answers a probe with its driver up before the clock starts (the agents open
# their driver sessions as they start). Eight at a time, as a scraper would.
probe_url() { echo "http://127.0.0.1:$GPORT/probe?target=127.0.0.1:${KPORT[$1]}"; }
for ((i = 0; i < AGENTS; i++)); do echo "$i $(probe_url "$i")"; done >"$T/warm.list"
xargs -P 8 -L 1 sh -c 'curl -s --max-time 30 -o "$0/a$1/warm.txt" -w "%{http_code}\n" "$2" >"$0/a$1/warm.code"' "$T" \
  <"$T/warm.list"
bad=0
for ((i = 0; i < AGENTS; i++)); do
  if [[ $(cat "$T/a$i/warm.code" 2>/dev/null) != 200 ]] || ! grep -qx 'kavon_driver_up 1' "$T/a$i/warm.txt"; then
    ((bad++ < 3)) && echo "fleet: agent $i: $(head -c 200 "$T/a$i/warm.txt" 2>/dev/null)"
  fi
done
((bad == 0)) || bench_fail "fleet: $bad of $AGENTS agents did not answer a first probe with their driver up"

cat >"$T/prometheus.yml" <<EOF
global:
  scrape_interval: ${INTERVAL}s
  scrape_timeout: ${INTERVAL}s
scrape_configs:
  - job_name: kavon
    metrics_path: /probe
    file_sd_configs:
      - files: [$T/targets.json]
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: 127.0.0.1:$GPORT
  - job_name: kavgate
    static_configs:
      - targets: [127.0.0.1:$GPORT]
EOF

# The window: from before Prometheus starts to after it stopped, so that kavgate's CPU and
# probe count and the agents' request count cover the same probes.
requests0=$(fleet_requests)
w0=$(date +%s.%N)
probes0=$(gate_metric kavgate_probes_total)
busy0=$(gate_metric kavgate_probe_duration_seconds_sum)
bench_figure "fleet: kavgate's probe count before the run" "$probes0"
bench_figure "fleet: kavgate's probe time before the run" "$busy0"
cpu0=$(cpu_ticks "$GPID")
bench_figure "fleet: kavgate's CPU before the run" "$cpu0"
start_prometheus fleet "$T/prometheus.yml" "$T/prometheus" "$START_PATIENCE"
# The clock starts once Prometheus scrapes every target (its discovery hands targets on
# after a few seconds).
count_up() {
  curl -s --max-time 10 -G "http://127.0.0.1:$PPORT/api/v1/query" \
    --data-urlencode 'query=count(up{job="kavon"})' | grep -o '"[0-9]*"\]' | tr -d '"]'
}
deadline=$((SECONDS + START_PATIENCE + 2 * INTERVAL))
until [[ $(count_up) == "$((AGENTS + HOLES))" ]]; do
  ((SECONDS < deadline)) || bench_fail "fleet: prometheus scrapes $(count_up) of $((AGENTS + HOLES)) targets"
  sleep 0.5
done
t_start=$(date +%s.%N)

# The run; once a second, the connections open to kavgate (Prometheus keeps its scrape
# connections alive between scrapes, so they are open whether a probe runs or not).
inflight_max=0 inflight_sum=0 inflight_n=0
end=$((SECONDS + RUN))
while ((SECONDS < end)); do
  sleep 1 &
  wait $!
  n=$(ss -tnH state established "( sport = :$GPORT )" | wc -l)
  ((n > inflight_max)) && inflight_max=$n
  inflight_sum=$((inflight_sum + n)) inflight_n=$((inflight_n + 1))
done
t_end=$(date +%s.%N)
span=$(awk -v a="$t_start" -v b="$t_end" 'BEGIN {printf "%d", b - a}')
query() {  # query FILE PROMQL: an instant query at the end of the run
  curl -s --max-time 60 -G "http://127.0.0.1:$PPORT/api/v1/query" --data-urlencode "query=$2" \
    --data-urlencode "time=$t_end" >"$1"
}
query "$T/up.json" "up{$LIVE}[${span}s]"
# An agent kavgate cannot read is a scrape that works (up 1) saying kavon_up 0.
query "$T/kavon_up.json" "kavon_up{$LIVE}[${span}s]"
query "$T/duration.json" "scrape_duration_seconds{$LIVE}[${span}s]"
query "$T/samples.json" "sum(scrape_samples_scraped{$LIVE})"
query "$T/holes.json" "count(kavon_probe_failure_info{job=\"kavon\",blackhole=\"1\",reason=\"timeout\"})"
kill "$PROM_PID"
for _ in $(seq $((STOP_PATIENCE * 10))); do kill -0 "$PROM_PID" 2>/dev/null || break; sleep 0.1; done

cpu1=$(cpu_ticks "$GPID")
probes1=$(gate_metric kavgate_probes_total)
busy1=$(gate_metric kavgate_probe_duration_seconds_sum)
bench_figure "fleet: kavgate's probe count after the run (its /metrics)" "$probes1"
bench_figure "fleet: kavgate's probe time after the run" "$busy1"
bench_figure "fleet: kavgate's CPU" "$cpu1"
w1=$(date +%s.%N)
# Every probe before the run succeeded (the first probes were checked), so the others
# counted now are the run's.
curl -s --max-time 10 "http://127.0.0.1:$GPORT/metrics" >"$T/gate.metrics"
# Probes that Prometheus' stop cut short (their scraper closed the connection) count as
# timeouts in kavgate_probes_total; they are no failure of the run.
cancelled=$(awk '/^kavgate_probes_cancelled_total / {print $2 + 0}' "$T/gate.metrics")
notok=$(awk -v c="${cancelled:-0}" '/^kavgate_probes_total\{/ && !/"success"/ {s += $2} END {print s - c}' "$T/gate.metrics")
notok_by=$(awk '/^kavgate_probes_total\{/ && !/"success"/ && $2 > 0 {
  sub(/kavgate_probes_total\{result=/, ""); sub(/\}/, ""); printf " %s %d", $1, $2}' "$T/gate.metrics")
rss=$(status_kb "$GPID" VmRSS) hwm=$(status_kb "$GPID" VmHWM) threads=$(status_kb "$GPID" Threads)
requests1=$(fleet_requests)

read -r scrapes failed series median p99 max < <(timeout 60 "$PYTHON" "$HERE/fleet_samples.py" "$T/up.json" "$T/duration.json" 2>"$T/failures") ||
  { echo "fleet: no samples from Prometheus - FAIL"; exit 1; }
bench_figure "fleet: the scrape count" "$scrapes"
read -r _ unread _ < <(timeout 60 "$PYTHON" "$HERE/fleet_samples.py" "$T/kavon_up.json" "$T/duration.json" 2>"$T/unread") ||
  { echo "fleet: no kavon_up samples from Prometheus - FAIL"; exit 1; }
bench_figure "fleet: the count of agents not read" "$unread"
failed=$((failed + unread))
sed 's/^/fleet: /' "$T/failures"
sed 's/^failed/not read/; s/^/fleet: /' "$T/unread"
status=0
samples=$(grep -o '"value":\[[^]]*\]' "$T/samples.json" | grep -o '"[0-9.e+]*"\]' | tr -d '"]')
expected=$((AGENTS * span / INTERVAL))
# With black holes kavgate counts their time-outs too: the scrapes of the agents decide.
awk -v s="$scrapes" -v f="$failed" -v n="$series" -v a="$AGENTS" -v e="$expected" -v span="$span" \
  -v bad="$notok" -v by="$notok_by" -v cut="${cancelled:-0}" -v holes="$HOLES" \
  -v timing="$(grep -o '"[0-9]*"\]' "$T/holes.json" 2>/dev/null | tr -d '"]')" \
  -v med="$median" -v p99="$p99" -v max="$max" -v iv="$INTERVAL" -v smp="${samples:-0}" 'BEGIN {
  printf "fleet: failed scrapes %d of %d (up 0 or kavon_up 0; %d targets, about %d scrapes due in %d s; probes not successful in kavgate %d%s, besides %d cut short when Prometheus stopped; target 0) %s\n",
    f, s, n, e, span, bad, (bad ? ":" by : ""), cut, (f == 0 && (holes || bad == 0) && n == a && s >= 0.9 * e ? "PASS" : "FAIL")
  if (holes) printf "fleet: %d black-holed targets beside the agents, %s of them timing out at the end; the probe counts of kavgate above include their time-outs\n", holes, timing
  printf "fleet: scrape duration median %.3f s, 99th percentile %.3f s, max %.3f s (interval and timeout %d s); %d samples a round\n",
    med, p99, max, iv, smp
  exit (f == 0 && (holes || bad == 0) && n == a && s >= 0.9 * e) ? 0 : 1
}' || status=1
awk -v c0="$cpu0" -v c1="$cpu1" -v hz="$(getconf CLK_TCK)" -v p0="$probes0" -v p1="$probes1" \
  -v fleet="$LARGE_FLEET" -v every="$LARGE_FLEET_INTERVAL" -v cores_target="$CORES_TARGET" \
  -v r0="$requests0" -v r1="$requests1" -v b0="$busy0" -v b1="$busy1" -v w="$(awk -v a="$w0" -v b="$w1" 'BEGIN {print b - a}')" \
  -v rss="$rss" -v hwm="$hwm" -v th="$threads" -v imax="$inflight_max" \
  -v iavg="$(awk -v s="$inflight_sum" -v n="$inflight_n" 'BEGIN {printf "%.1f", n ? s / n : 0}')" 'BEGIN {
  cpu = (c1 - c0) / hz; probes = p1 - p0; req = r1 - r0
  printf "fleet: kavgate %d probes (%d agent requests, %.0f a second), CPU %.1f s: %.2f ms a probe, %.1f us an agent request\n",
    probes, req, req / w, cpu, probes ? 1000 * cpu / probes : 0, req ? 1e6 * cpu / req : 0
  printf "fleet: kavgate resident %.1f MiB (peak %.1f MiB), %d threads; probes in flight %.1f on average (from probe time), connections open %s on average, %d at most\n",
    rss / 1024, hwm / 1024, th, (b1 - b0) / w, iavg, imax
  if (!probes) {
    print "fleet: kavgate counted no probes, so no cores for a larger fleet - FAIL"
    exit 1
  }
  cores = cpu / probes * fleet / every
  printf "fleet: kavgate for %d average agents scraped every %d s, from %.2f ms CPU a probe: %.2f cores (target <= %d) %s\n",
    fleet, every, 1000 * cpu / probes, cores, cores_target, (cores <= cores_target ? "PASS" : "FAIL")
  exit cores <= cores_target ? 0 : 1
}' || status=1

# One probe against its own requests from the load client, with the machine quieter.
# Agents of spread sizes, the largest first; the request list is kavctl's trace of a tree
# scan without the event log, checked against what the agent counted for one probe.
sort -k3,3nr -k4,4nr "$T/topology/sizes" |
  awk -v n="$AGENTS" -v k="$COMPARE" 'c < k && NR == 1 + int((n - 1) * c / (k > 1 ? k - 1 : 1)) {print; c++}' \
    >"$T/compare"
best() { printf '%s\n' "$@" | sort -g | head -1; }
sum_p=0 sum_l=0
# The list is read on its own descriptor: nothing in the loop may take it as input.
while read -r -u 3 i adapters remotes luns; do
  target=127.0.0.1:${KPORT[i]}
  timeout 120 "$BIN/kavctl" -v -q -t 10 "$target" tree --json </dev/null >"$T/a$i/tree.json" 2>"$T/a$i/trace"
  sed -n 's/^> //p' "$T/a$i/trace" | grep -v "$EVENT_LOG_OIDS" >"$T/a$i/requests"
  n=$(wc -l <"$T/a$i/requests")
  before=$(agent_requests "$i")
  curl -s --max-time 30 -o /dev/null "$(probe_url "$i")"
  probed=$(($(agent_requests "$i") - before))
  if [[ $n -lt 2 || $n != "$probed" ]]; then
    echo "fleet: agent $i: a probe sent $probed requests, the trace holds $n - no figure FAIL"
    exit 1
  fi
  ps=() ls=()
  for ((r = 0; r < ROUNDS; r++)); do
    ps+=("$(curl -s --max-time 30 -o /dev/null -w '%{http_code} %{time_total}' "$(probe_url "$i")" |
      awk '$1 == 200 {print $2}')")
    ls+=("$(timeout 60 "$BIN/kavload_bench" list "${KPORT[i]}" "$T/a$i/requests" | awk '{print $2}')")
    [[ -n ${ps[r]} && -n ${ls[r]} ]] || bench_fail "fleet: agent $i: a probe or the load client failed"
  done
  p=$(best "${ps[@]}") l=$(best "${ls[@]}")
  awk -v i="$i" -v a="$adapters" -v rn="$remotes" -v lu="$luns" -v n="$n" -v p="$p" -v l="$l" 'BEGIN {
    printf "fleet: agent %d (adapters %d, remote nodes %d, LUNs %d): %d requests, probe %.2f ms, load client %.2f ms, ratio %.3f\n",
      i, a, rn, lu, n, 1000 * p, 1000 * l, p / l }'
  sum_p=$(awk -v a="$sum_p" -v b="$p" 'BEGIN {print a + b}')
  sum_l=$(awk -v a="$sum_l" -v b="$l" 'BEGIN {print a + b}')
done 3<"$T/compare"
awk -v p="$sum_p" -v l="$sum_l" -v k="$COMPARE" -v t="$RATIO_TARGET" 'BEGIN {
  r = p / l
  printf "fleet: one probe (many objects to an exchange) against the same values requested one by one by the load client, %d agents: ratio %.3f (target <= %.2f) %s\n",
    k, r, t, (r <= t ? "PASS" : "FAIL")
  exit r <= t ? 0 : 1
}' || status=1
exit $status
