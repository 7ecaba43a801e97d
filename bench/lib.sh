# Shared by the benchmark scripts (sourced): a work directory removed at exit,
# free ports, and ifcsim and kavond started in it. Needs BIN (the programs' dir).

# bench_need NAME PROGRAM...: ends the script, a skip with status 0, when one of the
# programs is not built in BIN.
bench_need() {
  local name=$1 p
  shift
  for p in "$@"; do
    [[ -x $BIN/$p ]] || { echo "$name: $BIN/$p not built - skipped"; exit 0; }
  done
}

# bench_init NAME: the work directory T, and an exit trap that stops everything
# started with bench_bg and removes T.
bench_init() {
  T=$(mktemp -d "/tmp/kavon-bench-$1-XXXXXX")
  BENCH_PIDS=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  local p
  for p in "${BENCH_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}
# bench_bg PID: stopped at exit.
bench_bg() { BENCH_PIDS+=("$1"); }

# A port nothing listens on, below the kernel's ephemeral range so that no client
# connection of the benchmark itself can hold it.
free_port() {
  local p
  for _ in $(seq 50); do
    p=$((10000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  echo 0
}
# wait_port PORT [PID]: true once something accepts on PORT; false after 5 s or
# when PID has ended.
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    [[ -n ${2:-} ]] && ! kill -0 "$2" 2>/dev/null && return 1
    sleep 0.05
  done
  return 1
}

# bench_wait_ready FILE PID: true once FILE holds a line "ready" (a client of kavload_bench
# in place); false after 30 s or when PID has ended.
bench_wait_ready() {
  for _ in $(seq 600); do
    grep -q '^ready$' "$1" && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

# start_ifcsim [ARGS...]: ifcsim on $T/ifc.sock (output in $T/ifcsim.out).
start_ifcsim() {
  "$BIN/ifcsim" "$@" "$T/ifc.sock" >"$T/ifcsim.out" 2>&1 &
  bench_bg $!
  for _ in $(seq 100); do [[ -S $T/ifc.sock ]] && return 0; sleep 0.05; done
  echo "ifcsim did not start: $(tail -3 "$T/ifcsim.out") FAIL"
  return 1
}

# start_kavond [ARGS...]: kavond in $T on a free port with IFC_DEVICE=$T/ifc.sock
# (output in $T/kavond.out); sets KPORT and KPID. A port that looked free can be
# taken in between, so a few ports are tried.
start_kavond() {
  for _ in 1 2 3 4 5; do
    KPORT=$(free_port)
    (cd "$T" && IFC_DEVICE="$T/ifc.sock" exec "$BIN/kavond" -port "$KPORT" "$@" \
      >"$T/kavond.out" 2>&1) &
    KPID=$!
    if wait_port "$KPORT" "$KPID"; then
      bench_bg "$KPID"
      return 0
    fi
    kill "$KPID" 2>/dev/null
    wait "$KPID" 2>/dev/null
  done
  echo "kavond did not start: $(tail -3 "$T/kavond.out") FAIL"
  return 1
}

# median VALUES...: the middle one (the lower middle of an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# A missed target, or a figure that could not be read, is recorded in a file (verdicts are
# often made in a subshell); bench_exit ends the script with status 1 when one was.
BENCH_MISSED=$(mktemp -u "${TMPDIR:-/tmp}/kavon-bench-missed.XXXXXX")
bench_missed() { : >"$BENCH_MISSED"; }
# bench_fail TEXT: the script cannot go on (a program did not start, a request failed, a
# set-up step broke): TEXT and FAIL, then status 1.
bench_fail() {
  echo "$* FAIL"
  exit 1
}
# bench_figure WHAT VALUE: ends the script with a FAIL line unless VALUE is a number (a
# figure that could not be read is never taken for zero).
bench_figure() {
  [[ $2 =~ ^[0-9]+(\.[0-9]+)?$ ]] || bench_fail "$1 could not be read (\"$2\")"
}
bench_exit() {
  [[ -e $BENCH_MISSED ]] || exit 0
  rm -f "$BENCH_MISSED"
  exit 1
}

# verdict VALUE OP LIMIT: PASS when VALUE OP LIMIT holds (OP is <= or >=), else FAIL (and the
# miss recorded). A VALUE that is no number is a FAIL too.
verdict() {
  if awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
       if (v !~ /^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$/) exit 1
       exit ((op == "<=") ? v + 0 <= l + 0 : v + 0 >= l + 0) ? 0 : 1 }'; then
    echo PASS
  else
    bench_missed
    echo FAIL
  fi
}

# cpu_pair: the last two CPUs this shell may use, as "A,B" (nothing when there are fewer or
# taskset is missing). A set-up kept on two CPUs gives steadier figures on a busy machine.
cpu_pair() {
  allowed_cpus | tail -2 | paste -sd, | grep ','
}

# allowed_cpus: the CPUs this script may run on, one a line (none without taskset).
allowed_cpus() {
  command -v taskset >/dev/null || return 0
  taskset -pc $$ 2>/dev/null | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }'
}

# pinned_then_unpinned FN PID...: runs FN "cpus A,B" with every thread of the PIDs and the
# client (through PIN) on the CPU pair, then FN "unpinned" with them back where they were.
pinned_then_unpinned() {
  local fn=$1 pair all p ok=1
  shift
  pair=$(cpu_pair)
  if [[ -n $pair ]]; then
    all=$(taskset -pc $$ | sed 's/.*: //')
    for p in "$@"; do taskset -apc "$pair" "$p" >/dev/null || ok=0; done
    if ((ok)); then
      PIN=(taskset -c "$pair")
      "$fn" "cpus $pair"
      PIN=()
    fi
    for p in "$@"; do taskset -apc "$all" "$p" >/dev/null; done
  fi
  "$fn" "unpinned"
}

# The fleet benchmarks' shared parts: many agents, kavgate and Prometheus on picked ports,
# everything stopped by its saved PID at the end.

# bench_stop_all PATIENCE: SIGTERM to everything started with bench_bg, SIGKILL to what is
# still running PATIENCE seconds later, then bench_cleanup. For a fleet's exit trap.
bench_stop_all() {
  local p left
  trap - EXIT INT TERM
  for p in "${BENCH_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for _ in $(seq $(($1 * 10))); do
    left=0
    for p in "${BENCH_PIDS[@]}"; do kill -0 "$p" 2>/dev/null && { left=1; break; }; done
    ((left)) || break
    sleep 0.1
  done
  for p in "${BENCH_PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  bench_cleanup
}

# fleet_limits NAME N THREADS: the machine's limits for N agents of THREADS threads each:
# descriptors for kavgate (a socket per request in flight, four per probe) and Prometheus (a
# connection per target), raised where they may be, and processes. Ends the script, a skip
# with status 0, when they are too low.
fleet_limits() {
  local want_fds=$((4 * $2 + 1024)) want_procs=$(($3 * $2 + 512)) nproc_limit
  if (($(ulimit -n) < want_fds)); then
    ulimit -n "$want_fds" 2>/dev/null ||
      { echo "$1: ulimit -n is $(ulimit -n), $want_fds needed - skipped"; exit 0; }
  fi
  nproc_limit=$(ulimit -u)
  if [[ $nproc_limit != unlimited && $EUID -ne 0 ]] && ((nproc_limit < want_procs)); then
    echo "$1: ulimit -u is $nproc_limit, $want_procs needed - skipped"
    exit 0
  fi
}

# pick_port: a port below the ephemeral range, free when picked and not picked twice by
# this script (0 when none is found).
declare -A BENCH_TAKEN
pick_port() {
  local p
  for _ in $(seq 20); do
    p=$(free_port)
    [[ $p != 0 && -z ${BENCH_TAKEN[$p]:-} ]] && { BENCH_TAKEN[$p]=1; echo "$p"; return; }
  done
  echo 0
}

# start_fleet NAME N TOPOLOGIES PATIENCE: N agents, agent I a kavond in $T/aI with its own
# ifcsim on the topology TOPOLOGIES/agent-I.json; sets IPID, KPID and KPORT. Ends the
# script when one does not start within PATIENCE seconds.
start_fleet() {
  local name=$1 n=$2 topologies=$3 patience=$4 i try deadline
  IPID=() KPID=() KPORT=()
  # The simulators all at once, then the agents once their sockets are there.
  for ((i = 0; i < n; i++)); do
    mkdir "$T/a$i"
    "$BIN/ifcsim" -t "$topologies/agent-$i.json" "$T/a$i/ifc.sock" >"$T/a$i/ifcsim.out" 2>&1 &
    IPID[i]=$!
    bench_bg $!
  done
  deadline=$((SECONDS + patience))
  for ((i = 0; i < n; i++)); do
    until [[ -S $T/a$i/ifc.sock ]]; do
      if ((SECONDS > deadline)) || ! kill -0 "${IPID[i]}" 2>/dev/null; then
        echo "$name: ifcsim $i did not start: $(tail -2 "$T/a$i/ifcsim.out") FAIL"
        exit 1
      fi
      sleep 0.05
    done
  done
  for ((i = 0; i < n; i++)); do start_fleet_agent "$i"; done
  # An agent that lost its port to another program in between ends at once: it starts
  # again on another port.
  deadline=$((SECONDS + patience))
  for ((i = 0; i < n; i++)); do
    for try in 1 2 3 4 5; do
      while ! (exec 3<>"/dev/tcp/127.0.0.1/${KPORT[i]}") 2>/dev/null && kill -0 "${KPID[i]}" 2>/dev/null &&
        ((SECONDS <= deadline)); do sleep 0.05; done
      kill -0 "${KPID[i]}" 2>/dev/null && break
      ((try < 5 && SECONDS <= deadline)) || { echo "$name: kavond $i did not start: $(tail -2 "$T/a$i/kavond.out") FAIL"; exit 1; }
      start_fleet_agent "$i"
    done
    ((SECONDS <= deadline)) || { echo "$name: kavond $i did not start in $patience s FAIL"; exit 1; }
  done
  sleep 0.5
  for ((i = 0; i < n; i++)); do
    kill -0 "${KPID[i]}" 2>/dev/null || { echo "$name: kavond $i ended: $(tail -2 "$T/a$i/kavond.out") FAIL"; exit 1; }
  done
}
start_fleet_agent() {  # start_fleet_agent I: kavond of agent I on a new port
  KPORT[$1]=$(pick_port)
  (cd "$T/a$1" && IFC_DEVICE="$T/a$1/ifc.sock" exec "$BIN/kavond" -port "${KPORT[$1]}" \
    -fcget yes >"$T/a$1/kavond.out" 2>&1) &
  KPID[$1]=$!
  bench_bg $!
}

# fleet_targets N: a targets file (file_sd JSON) of the N agents, named agent-I.
fleet_targets() {
  local i
  echo "["
  for ((i = 0; i < $1; i++)); do
    printf '  {"targets": ["127.0.0.1:%s"], "labels": {"name": "agent-%s"}}%s\n' \
      "${KPORT[i]}" "$i" "$( ((i + 1 < $1)) && echo ,)"
  done
  echo "]"
}

# start_kavgate NAME OUT ARGS...: kavgate on a picked port with ARGS, its output in OUT;
# sets GPORT and GPID. Ends the script when it does not start. With GATE_CPUS (a taskset
# list) kavgate runs on those CPUs.
start_kavgate() {
  local name=$1 out=$2
  shift 2
  for _ in 1 2 3; do
    GPORT=$(pick_port)
    ${GATE_CPUS:+taskset -c "$GATE_CPUS"} "$BIN/kavgate" --web.listen-address "127.0.0.1:$GPORT" "$@" \
      >"$out" 2>&1 &
    GPID=$!
    if wait_port "$GPORT" "$GPID" && kill -0 "$GPID" 2>/dev/null; then
      bench_bg "$GPID"
      return 0
    fi
    kill "$GPID" 2>/dev/null
    wait "$GPID" 2>/dev/null
  done
  echo "$name: kavgate did not start: $(tail -3 "$out") FAIL"
  exit 1
}

# start_prometheus NAME CONFIG DIR PATIENCE: PROMETHEUS with CONFIG, its data and output in
# DIR, on a picked port; sets PPORT and PROM_PID once it is ready. Ends the script when it
# is not ready within PATIENCE seconds.
start_prometheus() {
  local name=$1 config=$2 dir=$3 patience=$4 ready
  mkdir -p "$dir"
  for _ in 1 2 3; do
    PPORT=$(pick_port)
    "$PROMETHEUS" --config.file="$config" --storage.tsdb.path="$dir/data" \
      --web.listen-address="127.0.0.1:$PPORT" --log.level=warn >"$dir/prometheus.out" 2>&1 &
    PROM_PID=$!
    ready=0
    for _ in $(seq $((patience * 10))); do
      kill -0 "$PROM_PID" 2>/dev/null || break
      [[ $(curl -s --max-time 2 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PPORT/-/ready") == 200 ]] &&
        { ready=1; break; }
      sleep 0.1
    done
    if ((ready)); then
      bench_bg "$PROM_PID"
      return 0
    fi
    kill "$PROM_PID" 2>/dev/null
    wait "$PROM_PID" 2>/dev/null
  done
  echo "$name: prometheus did not start: $(tail -3 "$dir/prometheus.out") FAIL"
  exit 1
}
