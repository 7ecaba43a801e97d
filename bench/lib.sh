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
  echo "ifcsim did not start: $(tail -3 "$T/ifcsim.out")"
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
  echo "kavond did not start: $(tail -3 "$T/kavond.out")"
  return 1
}

# median VALUES...: the middle one (the lower middle of an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# verdict VALUE OP LIMIT: PASS when VALUE OP LIMIT holds (OP is <= or >=), else FAIL.
verdict() {
  awk -v v="$1" -v op="$2" -v l="$3" \
    'BEGIN { ok = (op == "<=") ? v <= l : v >= l; print (ok ? "PASS" : "FAIL") }'
}

# cpu_pair: the last two CPUs this shell may use, as "A,B" (nothing when there are fewer or
# taskset is missing). A set-up kept on two CPUs gives steadier figures on a busy machine.
cpu_pair() {
  command -v taskset >/dev/null || return 0
  taskset -pc $$ 2>/dev/null | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }' |
    tail -2 | paste -sd, | grep ','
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
