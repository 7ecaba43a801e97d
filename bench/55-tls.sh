#!/usr/bin/env bash
# kavgate over TLS: the probe of the default topology through a TLS listener against the same
# probe through a plain one, in the same run, over one kept-alive connection each as Prometheus
# scrapes (target: ratio <= 1.1), and, for comparison, each on a new connection (and
# handshake); then a storm of 500 TLS handshakes at once, during which probes must still be
# answered.
# Usage: bench/55-tls.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
ROUNDS=${TLS_BENCH_ROUNDS:-7}
PROBES=${TLS_BENCH_PROBES:-20}
STORM=${TLS_BENCH_STORM:-500}

echo "== kavgate: probe over TLS against plain HTTP; a TLS handshake storm"
source "$(dirname "$0")/lib.sh"
bench_need tls ifcsim kavond kavgate
for p in curl openssl python3; do
  command -v "$p" >/dev/null || { echo "tls: $p not installed - skipped"; exit 0; }
done
bench_init tls

start_ifcsim || exit 1
start_kavond -fcget yes || exit 1
TARGET=127.0.0.1:$KPORT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$T/server.key" -out "$T/server.pem" 2>"$T/openssl.out" ||
  bench_fail "tls: openssl failed: $(tail -2 "$T/openssl.out")"
printf 'tls_server_config:\n  cert_file: %s\n  key_file: %s\n' "$T/server.pem" "$T/server.key" \
  >"$T/web.yml"

# start_gate NAME ARGS...: kavgate on a free port; sets PORT_NAME.
start_gate() {
  local name=$1 port pid
  shift
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    "$BIN/kavgate" --any-target --web.listen-address "127.0.0.1:$port" "$@" \
      >"$T/$name.out" 2>&1 &
    pid=$!
    if wait_port "$port" "$pid"; then
      bench_bg "$pid"
      printf -v "PORT_$name" %s "$port"
      return 0
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  echo "tls: kavgate ($name) did not start: $(tail -2 "$T/$name.out") FAIL"
  exit 1
}
start_gate plain
start_gate tls --web.config.file "$T/web.yml"
TLS=https://127.0.0.1:$PORT_tls/probe?target=$TARGET

# A client that keeps one TLS context, as a scraper does, so the figure is the server's and
# the handshake's cost, not a new client library set-up per request (curl's). MODE "kept": one
# connection for all the probes (HTTP/1.1, as Prometheus keeps its connection to a target);
# "new": a connection (and handshake) for each.
cat >"$T/probes.py" <<'PY'
import socket, ssl, sys, time
scheme, port, target, count, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[6]
ctx = ssl.create_default_context(cafile=sys.argv[5])
request = ("GET /probe?target=%s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n"
           % (target, "" if mode == "kept" else "Connection: close\r\n")).encode()

def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    return ctx.wrap_socket(s, server_hostname="127.0.0.1") if scheme == "https" else s

def answer(s, buf):
    while b"\r\n\r\n" not in buf:
        chunk = s.recv(65536)
        if not chunk:
            return None, b""
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = s.recv(65536)
        if not chunk:
            return None, b""
        rest += chunk
    return head + b"\r\n\r\n" + rest[:length], rest[length:]

total = 0.0
kept, buf = None, b""
for _ in range(count):
    start = time.perf_counter()
    s = kept or connect()
    s.sendall(request)
    got, buf = answer(s, buf)
    if mode == "kept":
        kept = s
    else:
        s.close()
        buf = b""
    total += time.perf_counter() - start
    if got is None or not got.startswith(b"HTTP/1.1 200") or b"\nkavon_up 1\n" not in got:
        print("failed")
        sys.exit(0)
print("%.6f" % total)
PY
# seconds SCHEME PORT MODE: the total time of PROBES probes.
seconds() { python3 "$T/probes.py" "$1" "$2" "$TARGET" "$PROBES" "$T/server.pem" "$3"; }
for mode in kept new; do
  seconds http "$PORT_plain" "$mode" >/dev/null  # warm up both
  seconds https "$PORT_tls" "$mode" >/dev/null
  ratios=()
  for ((r = 0; r < ROUNDS; r++)); do
    p=$(seconds http "$PORT_plain" "$mode")
    t=$(seconds https "$PORT_tls" "$mode")
    [[ $p == failed || $t == failed ]] && bench_fail "tls: a probe failed (plain $p, TLS $t)"
    ratios+=("$(awk -v p="$p" -v t="$t" 'BEGIN { printf "%.3f", t / p }')")
    last_plain=$p last_tls=$t
  done
  ratio=$(median "${ratios[@]}")
  if [[ $mode == kept ]]; then
    awk -v p="$last_plain" -v t="$last_tls" -v n="$PROBES" -v r="$ratio" -v v="$(verdict "$ratio" "<=" 1.1)" \
      'BEGIN { printf "tls probe, one kept connection (as Prometheus): plain %.1f ms, TLS %.1f ms a probe, ratio %.2f (median of rounds; target <= 1.1) %s\n",
               p / n * 1000, t / n * 1000, r, v }'
  else
    awk -v p="$last_plain" -v t="$last_tls" -v n="$PROBES" -v r="$ratio" \
      'BEGIN { printf "tls probe, a connection each: plain %.1f ms, TLS %.1f ms a probe, ratio %.2f (median of rounds; for comparison)\n",
               p / n * 1000, t / n * 1000, r }'
  fi
done

# The storm: STORM connections that each complete a TLS handshake, all at once, then close.
cat >"$T/storm.py" <<'PY'
import socket, ssl, sys, threading
port, count = int(sys.argv[1]), int(sys.argv[2])
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
done, failed, start = [0], [0], threading.Barrier(count)
lock = threading.Lock()
def one():
    try:
        start.wait()
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            with ctx.wrap_socket(s) as t:
                t.do_handshake()
        with lock: done[0] += 1
    except Exception:
        with lock: failed[0] += 1
threads = [threading.Thread(target=one) for _ in range(count)]
for t in threads: t.start()
for t in threads: t.join()
print(done[0], failed[0])
PY
python3 "$T/storm.py" "$PORT_tls" "$STORM" >"$T/storm.out" 2>&1 &
STORM_PID=$!
answered=0 asked=0 worst=0
while kill -0 "$STORM_PID" 2>/dev/null || ((asked < 3)); do
  out=$(curl -s --max-time 30 --cacert "$T/server.pem" -w '\n%{http_code} %{time_total}' "$TLS")
  asked=$((asked + 1))
  last=$(tail -1 <<<"$out")
  [[ ${last%% *} == 200 ]] && grep -q '^kavon_up 1$' <<<"$out" && answered=$((answered + 1))
  worst=$(awk -v a="$worst" -v b="${last#* }" 'BEGIN { print (b > a ? b : a) }')
done
wait "$STORM_PID"
read -r ok bad <"$T/storm.out"
awk -v s="$STORM" -v ok="${ok:-0}" -v bad="${bad:-?}" -v a="$answered" -v q="$asked" -v w="$worst" \
  -v v="$(verdict "$answered" ">=" "$asked")" \
  'BEGIN { printf "tls storm: %d handshakes at once (%s done, %s failed); probes during it %d of %d answered with kavon_up 1, slowest %.2f s %s\n",
           s, ok, bad, a, q, w, v }'
bench_exit
