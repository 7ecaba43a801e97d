#!/usr/bin/env bash
# Web file server: GET requests per second of a 1 KB and a 1 MB file, one client
# without keep-alive (ab), kavond against nginx serving the same directory in the
# same run. Usage: bench/50-http.sh BUILD_DIR
set -uo pipefail
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
KAVOND=$BIN/kavond
N_SMALL=${HTTP_BENCH_N_SMALL:-5000}
N_LARGE=${HTTP_BENCH_N_LARGE:-500}

echo "== web file server: GET requests/s, 1 client, no keep-alive"
source "$(dirname "$0")/lib.sh"
bench_need http kavond
if ! command -v ab >/dev/null; then
  echo "http: ab (apache2-utils) not installed - skipped (scripts/deps.sh bench installs it)"
  exit 0
fi

bench_init http

# The served directory must be readable by nginx's worker user too.
mkdir -p "$T/www" "$T/nginx"
chmod 755 "$T" "$T/www"
head -c 1024 /dev/urandom >"$T/www/1k.html"
head -c $((1024 * 1024)) /dev/urandom >"$T/www/1m.html"
chmod 644 "$T/www/"*

start_kavond -base "$T/www" || bench_fail "http: kavond did not start"

NGINX=$(command -v nginx || true)
[[ -z $NGINX && -x /usr/sbin/nginx ]] && NGINX=/usr/sbin/nginx
NPORT=
nginx_conf() {  # PORT
  # One worker, as kavond serves one connection at a time; the stock static
  # file settings (sendfile) stay on.
  cat >"$T/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $T/nginx/nginx.pid;
error_log $T/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  default_type application/octet-stream;
  client_body_temp_path $T/nginx/body;
  proxy_temp_path $T/nginx/proxy;
  fastcgi_temp_path $T/nginx/fastcgi;
  uwsgi_temp_path $T/nginx/uwsgi;
  scgi_temp_path $T/nginx/scgi;
  server {
    listen 127.0.0.1:$1;
    root $T/www;
  }
}
EOF
}
if [[ -n $NGINX ]]; then
  for _ in 1 2 3 4 5; do
    NPORT=$(free_port)
    nginx_conf "$NPORT"
    "$NGINX" -p "$T/nginx" -e "$T/nginx/error.log" -c "$T/nginx.conf" >"$T/nginx.out" 2>&1 &
    NPID=$!
    wait_port "$NPORT" "$NPID" && { bench_bg "$NPID"; break; }
    kill "$NPID" 2>/dev/null
    wait "$NPID" 2>/dev/null
    NPID= NPORT=
  done
  [[ -z $NPORT ]] &&
    echo "http: nginx did not start: $(cat "$T/nginx.out" "$T/nginx/error.log" 2>/dev/null | tail -2)"
else
  echo "http: nginx not installed (scripts/deps.sh bench installs it)"
fi

# ab's rate for N requests of PATH on PORT; empty when a request failed.
rate() {
  local out
  out=$(ab -q -n "$3" -c 1 "http://127.0.0.1:$1$2" 2>&1)
  local failed non2xx
  failed=$(awk '/^Failed requests:/ {print $3}' <<<"$out")
  non2xx=$(awk '/^Non-2xx responses:/ {print $3}' <<<"$out")
  if [[ ${failed:-1} != 0 || -n $non2xx ]]; then
    echo "http: ab on port $1 $2: failed=${failed:-?} non-2xx=${non2xx:-0}" >&2
    return
  fi
  awk '/^Requests per second:/ {print $4}' <<<"$out"
}

report() {  # label path count target
  local k n
  rate "$KPORT" "$2" 50 >/dev/null  # warm up
  k=$(rate "$KPORT" "$2" "$3")
  if [[ -z $NPORT ]]; then
    echo "http $1: kavond ${k:-failed} req/s; nginx not available - no ratio (target >= $4)"
    return
  fi
  rate "$NPORT" "$2" 50 >/dev/null
  n=$(rate "$NPORT" "$2" "$3")
  if [[ -z $k || -z $n ]]; then
    echo "http $1: kavond ${k:-failed} req/s, nginx ${n:-failed} req/s - no ratio - FAIL"
    bench_missed
    return
  fi
  local r
  r=$(awk -v k="$k" -v n="$n" 'BEGIN { printf "%.2f", k / n }')
  awk -v l="$1" -v k="$k" -v n="$n" -v r="$r" -v t="$4" -v v="$(verdict "$r" ">=" "$4")" 'BEGIN {
    printf "http %s: kavond %.0f req/s, nginx %.0f req/s, ratio %.2f (target >= %s) %s\n",
      l, k, n, r, t, v
  }'
}

report "GET 1 KB" /1k.html "$N_SMALL" 1.0
report "GET 1 MB" /1m.html "$N_LARGE" 0.6
bench_exit
