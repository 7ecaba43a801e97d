#!/usr/bin/env bash
# Console: the time of hmkcon's "remotes 0" listing (with the scan of its
# connect) against a topology of 64 remote nodes with 8 LUNs each, against the
# same number of single FCGET requests made by the load client in the same
# run. Target: the console adds at most 10% on top of its requests
# (ratio <= 1.10). Usage: bench/60-console.sh BUILD_DIR
set -uo pipefail
BUILD=${1:-build}
BIN=$(cd "$BUILD/bin" 2>/dev/null && pwd || echo "$BUILD/bin")
LOAD=$BIN/kavload_bench
ROUNDS=${CONSOLE_BENCH_ROUNDS:-5}  # best of each: the machines are noisy

echo "== console: remotes listing of 64 remote nodes x 8 LUNs against as many single FCGET requests"
source "$(dirname "$0")/lib.sh"
bench_need console kavond ifcsim hmkcon kavload_bench
bench_init console

# One adapter whose local node sees 64 remote nodes, each with one port and 8 LUNs
# (the topology format of ifcsim, see README "ifcsim").
NODE=100000E08B0A0001
{
  cat <<JSON
{
  "fcp_manual_id": 0,
  "adapters": [
    {
      "name": "ifc@1,0", "bus_name": "PCI", "model": "Corvex FC-2200 PCI Fibre Channel Adapter", "duplex": 2,
      "port": {
        "wwn": "200000E08B0A0001", "factory_wwn": "200000E08B0A0001", "speed": 2, "state": 1,
        "vendor": "Corvex Corporation", "revision": "B2", "serial_number": "CX2200BENCH",
        "description": "Corvex FC-2200 port 0", "version": "ifc 3.3.40", "topology": 3, "usr_topology": 0,
        "classes": 3, "phys_type": 1, "connector_type": 2, "link_state": 1, "fc_address": 65792
      },
      "node": {
        "wwn": "$NODE", "name": "bench-ifc0", "status": "Online", "class_prefs": "3",
        "remote_nodes": [
JSON
  for ((r = 0; r < 64; r++)); do
    rw=$(printf '2000002037%06X' "$r")
    pw=$(printf '2100002037%06X' "$r")
    printf '          {"wwn": "%s", "type": 2, "class": 3, "target_id": %d, "blocked": 0, "service_class": 3, "scsi_type": 0,\n' "$rw" "$r"
    printf '           "ports": [{"wwn": "%s", "fc_address": %d}],\n' "$pw" $((65793 + r))
    printf '           "luns": ['
    for ((l = 0; l < 8; l++)); do
      ((l > 0)) && printf ', '
      printf '{"scsi2": %d, "scsi3": "%04X000000000000", "description": "CORVEX  RAIDARRAY 5 1.0", "octets": "0000020232000000"}' "$l" "$l"
    done
    printf ']}%s\n' "$( ((r < 63)) && echo ,)"
  done
  cat <<JSON
        ]
      }
    }
  ],
  "faults": []
}
JSON
} >"$T/topology.json"

start_ifcsim -t "$T/topology.json" || exit 1
start_kavond -fcget yes -log "$T/kavond.log" -fclog "$T/fc.log" || exit 1
PORT=$KPORT

fcgets() { "$LOAD" req "$PORT" "STATS FCGET " | awk -F';' '{print $2}'; }
now_ns() { date +%s%N; }

# The listing must be complete, or the figure means nothing.
LIST=$("$BIN/hmkcon" "localhost:$PORT" -q -e remotes 0)
LINES=$(grep -c '^rem0' <<<"$LIST")
LUNL=$(grep -cE '^ +[0-9]+ [0-9A-F]{16} ' <<<"$LIST")
if [[ $LINES != 64 || $LUNL != 512 ]]; then
  echo "console: listing incomplete ($LINES remote lines, $LUNL LUN lines) - no figure"
  tail -5 <<<"$LIST"
  exit 1
fi
LUNREQ="FCGET .1.3.6.1.4.1.32473.3.4.13.1.2.$NODE.2000002037000000.0"

best_con=
best_load=
for ((i = 0; i < ROUNDS; i++)); do
  n0=$(fcgets)
  t0=$(now_ns)
  "$BIN/hmkcon" "localhost:$PORT" -q -e remotes 0 >/dev/null
  t1=$(now_ns)
  n1=$(fcgets)
  REQS=$((n1 - n0 + 1))  # its FCGET requests and the REV of its scan
  con=$(((t1 - t0) / 1000))
  t2=$(now_ns)
  "$LOAD" load "$PORT" "$LUNREQ" "$REQS" >/dev/null || bench_fail "console: load client failed"
  t3=$(now_ns)
  load=$(((t3 - t2) / 1000))
  [[ -z $best_con || $con -lt $best_con ]] && best_con=$con
  [[ -z $best_load || $load -lt $best_load ]] && best_load=$load
done
r=$(awk -v c="$best_con" -v l="$best_load" 'BEGIN { printf "%.3f", c / l }')
awk -v c="$best_con" -v l="$best_load" -v n="$REQS" -v r="$r" -v v="$(verdict "$r" "<=" 1.10)" 'BEGIN {
  printf "console remotes 0: %d requests, hmkcon %.1f ms, load client %.1f ms, ratio %.3f (target <= 1.10) %s\n",
    n, c / 1000, l / 1000, r, v
}'
bench_exit
