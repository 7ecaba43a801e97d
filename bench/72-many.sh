#!/usr/bin/env bash
# Many objects per exchange: the tree of ifcsim's default topology (with the event log)
# scanned by `kavctl tree --json` with FCGETM (the default) and one value per request
# (--one-by-one), in the same run: wall time and CPU of kavctl and of kavond per tree over
# loopback, and wall time through a relay that delays the connection and every byte by
# 50 ms each way (a round trip of 100 ms, as between two sites). Then kavgate's and kavond's
# CPU per probe of the same agent.
# Targets: through the relay a tree in at most 1.5 s; kavond's CPU per tree lower with FCGETM.
# Usage: bench/72-many.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
RUNS=${MANY_BENCH_RUNS:-20}
PROBES=${MANY_BENCH_PROBES:-200}
DELAY_MS=${MANY_BENCH_DELAY_MS:-50}
echo "== many objects per exchange (FCGETM) against one value per request"
source "$(dirname "$0")/lib.sh"
bench_need many kavctl kavond ifcsim kavgate
bench_init many
start_ifcsim || exit 1
start_kavond -rxto 30 -fcget yes -fclog "$T/fc.log" -fclf 0x1F -fclo 2 || exit 1
TARGET=127.0.0.1:$KPORT

# Both scans complete and the same, but for the moving counters.
"$BIN/kavctl" -q "$TARGET" tree --json >"$T/many.json" || bench_fail "many: tree failed"
"$BIN/kavctl" -q -1 "$TARGET" tree --json >"$T/one.json" || bench_fail "many: tree -1 failed"
VALUES=$(grep -o '"requests": [0-9]*' "$T/many.json" | grep -o '[0-9]*$')
EX_MANY=$(grep -o '"exchanges": [0-9]*' "$T/many.json" | grep -o '[0-9]*$')
EX_ONE=$(grep -o '"exchanges": [0-9]*' "$T/one.json" | grep -o '[0-9]*$')
if [[ -z $VALUES || -z $EX_MANY || $VALUES -lt 100 ]] || ! grep -q '"up": true' "$T/many.json"; then
  echo "many: incomplete scan - no figure FAIL"
  exit 1
fi

# ticks PID: user + system clock ticks the process has used.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
HZ=$(getconf CLK_TCK)
now_ns() { date +%s%N; }
# run_trees TARGET ARGS...: "wall_us kavctl_cpu_ticks kavond_cpu_ticks" for RUNS trees.
run_trees() {
  local target=$1 me=$BASHPID t0 t1 k0 k1 c0 c1 i
  shift
  k0=$(ticks "$KPID")
  c0=$(awk '{ print $16 + $17 }' "/proc/$me/stat")
  t0=$(now_ns)
  for ((i = 0; i < RUNS; i++)); do "$BIN/kavctl" -q "$@" "$target" tree --json >/dev/null || return 1; done
  t1=$(now_ns)
  c1=$(awk '{ print $16 + $17 }' "/proc/$me/stat")
  k1=$(ticks "$KPID")
  echo "$(((t1 - t0) / 1000)) $((c1 - c0)) $((k1 - k0))"
}
read -r wm cm km < <(run_trees "$TARGET") || bench_fail "many: trees failed"
read -r wo co ko < <(run_trees "$TARGET" -1) || bench_fail "many: trees -1 failed"
awk -v n="$VALUES" -v em="$EX_MANY" -v eo="$EX_ONE" -v runs="$RUNS" -v hz="$HZ" \
    -v wm="$wm" -v cm="$cm" -v km="$km" -v wo="$wo" -v co="$co" -v ko="$ko" 'BEGIN {
  printf "tree over loopback, %d values: FCGETM %d exchanges, %.2f ms, kavctl %.2f ms CPU, kavond %.2f ms CPU;", n, em, wm / runs / 1000, cm / hz / runs * 1000, km / hz / runs * 1000
  printf " one by one %d exchanges, %.2f ms, kavctl %.2f ms CPU, kavond %.2f ms CPU\n", eo, wo / runs / 1000, co / hz / runs * 1000, ko / hz / runs * 1000
  printf "ratios FCGETM / one by one: wall %.3f, kavctl CPU %.3f, kavond CPU %.3f (target: kavond below 1) %s\n",
    wm / wo, (co ? cm / co : 0), (ko ? km / ko : 0), (km < ko ? "PASS" : "FAIL")
  exit km < ko ? 0 : 1
}' || bench_missed

# Across distance.
RPORT=$(free_port)
/usr/bin/python3 "$(dirname "$0")/delay_relay.py" "$RPORT" "$KPORT" "$DELAY_MS" >"$T/relay.out" 2>&1 &
bench_bg $!
wait_port "$RPORT" || bench_fail "many: the relay did not start: $(tail -2 "$T/relay.out")"
far() {  # far ARGS...: milliseconds of one tree through the relay
  local t0 t1
  t0=$(now_ns)
  "$BIN/kavctl" -q -t 60 "$@" "127.0.0.1:$RPORT" tree --json >"$T/far.json" || return 1
  t1=$(now_ns)
  grep -q '"up": true' "$T/far.json" || return 1
  echo $(((t1 - t0) / 1000000))
}
fm=$(far) || bench_fail "many: tree through the relay failed"
fo=$(far -1) || bench_fail "many: tree -1 through the relay failed"
printf "tree through a %d ms relay (each way): FCGETM %d ms, one by one %d ms, ratio %.3f; target FCGETM <= 1500 ms %s\n" \
  "$DELAY_MS" "$fm" "$fo" "$(awk -v a="$fm" -v b="$fo" 'BEGIN { print a / b }')" "$(verdict "$fm" "<=" 1500)"

# kavgate: CPU per probe of the same agent.
GPORT=$(free_port)
printf '[{"targets": ["%s"], "labels": {"name": "a"}}]\n' "$TARGET" >"$T/targets.json"
"$BIN/kavgate" --listen "127.0.0.1:$GPORT" --targets "$T/targets.json" >"$T/kavgate.out" 2>&1 &
GPID=$!
bench_bg $GPID
wait_port "$GPORT" "$GPID" || bench_fail "many: kavgate did not start: $(tail -2 "$T/kavgate.out")"
curl -sf -o /dev/null "http://127.0.0.1:$GPORT/probe?target=$TARGET" || bench_fail "many: probe failed"
g0=$(ticks "$GPID") k0=$(ticks "$KPID") t0=$(now_ns)
for ((i = 0; i < PROBES; i++)); do
  curl -sf -o /dev/null "http://127.0.0.1:$GPORT/probe?target=$TARGET" || bench_fail "many: probe failed"
done
t1=$(now_ns) g1=$(ticks "$GPID") k1=$(ticks "$KPID")
awk -v p="$PROBES" -v hz="$HZ" -v g="$((g1 - g0))" -v k="$((k1 - k0))" -v w="$(((t1 - t0) / 1000))" 'BEGIN {
  printf "kavgate probe of the default topology: %.2f ms each, kavgate %.2f ms CPU, kavond %.2f ms CPU per probe\n",
    w / p / 1000, g / hz / p * 1000, k / hz / p * 1000
}'
bench_exit
