#!/usr/bin/env bash
# kavgate's probe on the asynchronous engine against the blocking probe, in one process
# (bench/scan_bench.cc) and one run: CPU per probe of ifcsim's default topology each way,
# then 300 targets that accept and never answer in flight: the threads, resident memory and
# descriptors they hold on one engine thread against a thread per blocking probe.
# Between them, the live agent's probes on the same engine thread while the silent ones wait.
# Targets: the asynchronous probe's CPU at most 1.2 times the blocking one's; the silent
# targets hold no thread of their own (at most 2 more threads); the live probe beside them at
# most 1.5 times its time alone.
# Usage: bench/73-async.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
PROBES=${ASYNC_BENCH_PROBES:-200}
SILENT=${ASYNC_BENCH_SILENT:-300}
echo "== the asynchronous probe against the blocking one"
source "$(dirname "$0")/lib.sh"
bench_need async scan_bench kavond ifcsim
bench_init async
start_ifcsim || exit 1
start_kavond -rxto 30 -fcget yes || exit 1
"$BIN/scan_bench" "$KPORT" "$PROBES" "$SILENT" >"$T/out" 2>&1
status=$?
cat "$T/out"
[[ $status -eq 0 ]] || { echo "async: scan_bench failed"; bench_missed; bench_exit; }
ratio=$(grep -o 'CPU ratio asynchronous / blocking [0-9.]*' "$T/out" | grep -o '[0-9.]*$')
threads=$(grep -o 'one engine thread) [-+0-9]* threads' "$T/out" | grep -o '[-+][0-9]*')
beside=$(grep -o 'ratio beside / alone [0-9.]*' "$T/out" | grep -o '[0-9.]*$')
if [[ -z $ratio || -z $threads || -z $beside ]]; then
  echo "async: no figure"
  bench_missed
else
  echo "asynchronous / blocking CPU per probe $ratio (target <= 1.2) $(verdict "$ratio" "<=" 1.2)"
  echo "threads for $SILENT silent targets ${threads#+} (target <= 2) $(verdict "${threads#+}" "<=" 2)"
  echo "live probe beside them / alone $beside (target <= 1.5) $(verdict "$beside" "<=" 1.5)"
fi
bench_exit
