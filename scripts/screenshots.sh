#!/usr/bin/env bash
# make screenshots: the README's pictures of the browser console. Starts the demo's
# processes as scripts/demo.sh does (ifcsim with packaging/topology.json, kavond with
# packaging/kavond.conf in a temporary work directory) twice, for two servers "san-a" and
# "san-b" (san-b's second link taken down, as a driver event reports), and kavgate with a
# targets file that also lists "san-c", where no agent runs, and Prometheus (when installed)
# scraping them through kavgate every second, which kavgate reads for the history charts.
# Then headless Chromium takes docs/fleet.png (1280x800, problems first), docs/server.png
# (san-b's server view, 1280 wide, whole page, with its history) and docs/server-narrow.png
# (the same at 400 px) after the page has polled long enough to draw its charts.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (KEEP=1 keeps the work directory)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
[[ $BUILD = /* ]] || BUILD=$ROOT/$BUILD
BIN=$BUILD/bin
PYTHON=/usr/bin/python3  # Debian's, with python3-selenium
CHART_SECONDS=${CHART_SECONDS:-40}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavon-screenshots.XXXXXX")
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ ${KEEP:-0} = 1 ]]; then echo "work directory kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

for p in ifcsim kavond kavgate; do
  [[ -x $BIN/$p ]] || { echo "screenshots: $BIN/$p missing (make build first)" >&2; exit 1; }
done
for p in /usr/bin/chromium /usr/bin/chromedriver; do
  [[ -x $p ]] || { echo "screenshots: $p missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

free_port() {
  "$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() {  # wait_for WHAT COMMAND...: up to 10 s
  for _ in $(seq 200); do "${@:2}" 2>/dev/null && return 0; sleep 0.05; done
  echo "screenshots: $1 did not start; logs in $WORK" >&2
  KEEP=1
  exit 1
}

# agent NAME: ifcsim and kavond in $WORK/NAME; sets PORT.
agent() {
  local dir=$WORK/$1
  mkdir -p "$dir"
  cp "$ROOT/packaging/kavond.conf" "$dir/kavond.conf"
  ln -s "$ROOT/packaging/www" "$dir/www"
  "$BIN/ifcsim" -t "$ROOT/packaging/topology.json" "$dir/ifc.sock" >"$dir/ifcsim.out" 2>&1 &
  PIDS+=($!)
  wait_for "ifcsim of $1" test -S "$dir/ifc.sock"
  PORT=$(free_port)
  (cd "$dir" && IFC_DEVICE=$dir/ifc.sock exec "$BIN/kavond" -c kavond.conf -port "$PORT" >"$dir/kavond.out" 2>&1) &
  PIDS+=($!)
  wait_for "kavond of $1" bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT"
  echo "$1: kavond on port $PORT, ifcsim on $dir/ifc.sock"
}

agent san-a
PORT_A=$PORT
agent san-b
PORT_B=$PORT
"$BIN/ifcsim" ctl "$WORK/san-b/ifc.sock" set /adapters/1/port/link_state 0 >/dev/null
"$BIN/ifcsim" ctl "$WORK/san-b/ifc.sock" event 611 "Link down on port 200000E08B06789A" >/dev/null
PORT_C=$(free_port)

cat >"$WORK/targets.json" <<JSON
[
  {"targets": ["127.0.0.1:$PORT_A"], "labels": {"name": "san-a", "dc": "fra1", "rack": "r12"}},
  {"targets": ["127.0.0.1:$PORT_B"], "labels": {"name": "san-b", "dc": "fra1", "rack": "r14"}},
  {"targets": ["127.0.0.1:$PORT_C"], "labels": {"name": "san-c", "dc": "ams2", "rack": "r03"}}
]
JSON
GATE=$(free_port)
PROM=$(free_port)
HISTORY=()
command -v prometheus >/dev/null && HISTORY=(--prometheus.url "http://127.0.0.1:$PROM")
"$BIN/kavgate" --web.listen-address "127.0.0.1:$GATE" --targets "$WORK/targets.json" "${HISTORY[@]}" >"$WORK/kavgate.out" 2>&1 &
PIDS+=($!)
wait_for kavgate curl -sf -o /dev/null "http://127.0.0.1:$GATE/-/healthy"
echo "kavgate on http://127.0.0.1:$GATE/"
if [[ ${#HISTORY[@]} -gt 0 ]]; then
  sed -e 's/\(scrape_interval\|evaluation_interval\|scrape_timeout\): .*/\1: 1s/' \
      -e '/^rule_files:/,/^$/d' -e "s#/etc/kavgate/targets.json#$WORK/targets.json#" \
      -e "s/127\.0\.0\.1:9678/127.0.0.1:$GATE/" "$ROOT/packaging/prometheus/prometheus.yml" >"$WORK/prometheus.yml"
  prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/prometheus-data" \
    --web.listen-address="127.0.0.1:$PROM" --log.level=warn >"$WORK/prometheus.out" 2>&1 &
  PIDS+=($!)
  wait_for prometheus curl -sf -o /dev/null "http://127.0.0.1:$PROM/-/ready"
  echo "prometheus on http://127.0.0.1:$PROM/"
fi

mkdir -p "$ROOT/docs"
"$PYTHON" - "$ROOT" "http://127.0.0.1:$GATE/" "$CHART_SECONDS" <<'PY'
import sys, time
root, url, chart_seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
sys.path.insert(0, f'{root}/tests')
import browser_support as bs

def settle(driver, css, timeout=30):
    bs.wait_until(lambda: driver.find_elements('css selector', css), timeout, css)

def full_height(driver, width):
    height = driver.execute_script('return document.documentElement.scrollHeight')
    bs.set_viewport(driver, width, height)
    time.sleep(0.5)

driver = bs.chromium(1280, 800)
try:
    driver.get(url + '#/target/san-b')
    settle(driver, 'article.port')
    print(f'letting the server view poll for {chart_seconds:.0f} s (charts)')
    time.sleep(chart_seconds)
    # The history read again now that Prometheus holds the whole wait.
    for b in driver.find_elements('css selector', 'button.range[aria-pressed="true"]'):
        b.click()
    time.sleep(2)
    first = driver.find_elements('css selector', 'button.expand')[0]
    first.click()
    driver.execute_script('document.activeElement.blur()')
    full_height(driver, 1280)
    driver.save_screenshot(f'{root}/docs/server.png')
    print('docs/server.png')
    bs.set_viewport(driver, 400, 800)
    driver.execute_script('window.scrollTo(0, 0)')
    time.sleep(0.5)
    full_height(driver, 400)
    driver.save_screenshot(f'{root}/docs/server-narrow.png')
    print('docs/server-narrow.png')
    # The fleet last: by now Prometheus holds its traffic and error rates.
    bs.set_viewport(driver, 1280, 800)
    driver.get(url)
    settle(driver, 'table.fleet tr.unreachable')
    bs.wait_until(lambda: not any(w in driver.find_element('tag name', 'tbody').text
                                  for w in ('scanning', 'not scanned')), 30, 'fleet scanned')
    if driver.find_elements('css selector', 'td.col-traffic'):
        bs.wait_until(lambda: 'B/s' in driver.find_element('css selector', 'td.col-traffic').text
                      or 'B/s' in driver.find_element('tag name', 'tbody').text, 30, 'fleet rates')
    time.sleep(0.5)
    driver.save_screenshot(f'{root}/docs/fleet.png')
    print('docs/fleet.png')

finally:
    bs.quit_chromium(driver)
PY
