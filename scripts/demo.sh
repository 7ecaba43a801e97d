#!/usr/bin/env bash
# make demo: ifcsim (when built) on $WORK/ifc.sock, kavond on port 5678 from
# packaging/kavond.conf in a temporary work directory, the exchanges of every
# scripts/demo.d/*.sh in name order, then the halt and the logs.
# Usage: scripts/demo.sh [BUILD_DIR] [run]
# With "run" the two programs are kept running until Ctrl-C instead.
# Environment: PORT (default 5678) the agent's port; KEEP=1 keeps the work
# directory; DRIVER=sysfs (make demo DRIVER=sysfs) puts kavfcd, reading a copy of the
# fixture tree tests/fixtures/sysfs/fabric, behind the agent instead of ifcsim. A port that something already listens on ends the demo with
# status 1 before anything starts, so the tour never talks to another agent.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
MODE=${2:-demo}
[[ $BUILD = /* ]] || BUILD=$ROOT/$BUILD
BIN=$BUILD/bin
PORT=${PORT:-5678}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavon-demo.XXXXXX")
IFC_DEVICE=$WORK/ifc.sock
export IFC_DEVICE
SIM_PID= AGENT_PID=
DRIVER=${DRIVER:-ifcsim}

cleanup() {
  [[ -n $AGENT_PID ]] && kill "$AGENT_PID" 2>/dev/null
  [[ -n $SIM_PID ]] && kill "$SIM_PID" 2>/dev/null
  wait 2>/dev/null
  if [[ ${KEEP:-0} = 1 ]]; then echo "work directory kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# req TEXT: one request on its own connection, sent with the installed client
# (kavctl raw); prints the request and the reply byte for byte (control bytes shown
# with cat -v, a zero byte as ^@), then what kavctl said about it (no reply, ...) on
# a line of its own.
req() {
  printf '> %s\n< ' "$1"
  "$BIN/kavctl" "localhost:$PORT" raw "$1" 2>"$WORK/req.err" | cat -v
  printf '\n'
  cat "$WORK/req.err"
}

for p in kavond kavctl; do
  [[ -x $BIN/$p ]] || { echo "demo: $BIN/$p missing (make build first)" >&2; exit 1; }
done

# connect and close at once: an agent drops such a connection without counting anything
port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

if port_answers; then
  echo "demo: port $PORT is already in use (another kavond?); stop it, or choose another port: PORT=5679 make ${MODE}" >&2
  exit 1
fi

cp "$ROOT/packaging/kavond.conf" "$WORK/kavond.conf"
ln -s "$ROOT/packaging/www" "$WORK/www"

if [[ $DRIVER = sysfs ]]; then
  [[ -x $BIN/kavfcd ]] || { echo "demo: $BIN/kavfcd missing (make build first)" >&2; exit 1; }
  cp -a "$ROOT/tests/fixtures/sysfs/fabric" "$WORK/sys"
  "$BIN/kavfcd" --sysfs "$WORK/sys" --socket "$IFC_DEVICE" --poll 0.5 >"$WORK/kavfcd.out" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 100); do [[ -S $IFC_DEVICE ]] && break; sleep 0.05; done
  echo "kavfcd: pid $SIM_PID on $IFC_DEVICE, reading $WORK/sys (tests/fixtures/sysfs/fabric)"
  # The tour's local node and remote node in that tree.
  NODE=20000090FA1B2C3D REMOTE=50060E8000C3A1B0
elif [[ -x $BIN/ifcsim ]]; then
  topo=()
  [[ -f $ROOT/packaging/topology.json ]] && topo=(-t "$ROOT/packaging/topology.json")
  "$BIN/ifcsim" "${topo[@]}" "$IFC_DEVICE" >"$WORK/ifcsim.out" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 100); do [[ -S $IFC_DEVICE ]] && break; sleep 0.05; done
  echo "ifcsim: pid $SIM_PID on $IFC_DEVICE"
fi

# The tour sets objects: FCSET, off in the configuration, is enabled on the command line.
echo "\$ cd $WORK && kavond -c kavond.conf -port $PORT -fcset yes"
(cd "$WORK" && exec "$BIN/kavond" -c kavond.conf -port "$PORT" -fcset yes >"$WORK/kavond.out" 2>&1) &
AGENT_PID=$!
up=0
for _ in $(seq 100); do
  kill -0 "$AGENT_PID" 2>/dev/null || break
  port_answers && { up=1; break; }
  sleep 0.05
done
# An agent that answers while ours has ended is someone else's (it took the port first).
if [[ $up = 0 ]] || ! kill -0 "$AGENT_PID" 2>/dev/null; then
  echo "demo: kavond did not start on port $PORT:" >&2
  cat "$WORK/kavond.out" >&2
  exit 1
fi
echo "kavond: pid $AGENT_PID on port $PORT"

if [[ $MODE = run ]]; then
  cat <<TXT

kavond and $DRIVER are running (work directory $WORK, logs kavond.log and kavond-fc.log there).
  console:  $BIN/hmkcon localhost:$PORT
  probe:    $BIN/zulprobe -p $PORT localhost
  client:   $BIN/kavctl localhost:$PORT tree
  browser:  http://localhost:$PORT/
  driver:   $BIN/ifcsim ctl $IFC_DEVICE help
Press Ctrl-C to stop them.
TXT
  trap 'echo; echo "stopping"; exit 0' INT TERM
  while kill -0 "$AGENT_PID" 2>/dev/null; do sleep 1; done
  echo "kavond ended"; exit 1
fi

for part in "$ROOT"/scripts/demo.d/*.sh; do
  # shellcheck source=/dev/null
  source "$part"
done

echo
echo "=== halt: SIGTERM"
kill -TERM "$AGENT_PID"
wait "$AGENT_PID"
echo "kavond exit status: $?"
AGENT_PID=
echo
echo "=== activity log ($WORK/kavond.log)"
cat "$WORK/kavond.log" 2>/dev/null
if [[ -s $WORK/kavond-fc.log ]]; then
  echo
  echo "=== Fibre Channel event log ($WORK/kavond-fc.log)"
  cat "$WORK/kavond-fc.log"
fi
exit 0
