"""Support for the browser tests and the README's screenshots: real ifcsim, kavond and
kavgate processes in a temporary directory, and a headless Chromium driven by selenium.

Processes: `Stack(bin_dir, work_dir)` starts ifcsim on a socket in the work directory,
kavond on a free port with object requests, sets and an event log enabled, and kavgate
with a targets file that lists the live agent and an address where no agent listens (a
stopped one). `Stack.stop()` ends them, each by its own process id.
"""

import fcntl
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'
OID_PREFIX = '.1.3.6.1.4.1.32473.3.'
EVENT_LOG_WRITE = OID_PREFIX + '5.3.0'
START_TIMEOUT_S = 15
REQUEST_TIMEOUT_S = 10

KAVOND_CONF = """\
FcGetReq     yes
FcSetReq     yes
FcLogFile    kavond-fc.log
FcLogOpen    2
FcLogFlags   0x1F
LogFile      kavond.log
LogOpen      2
LogFlags     0x1
"""


def prometheus_missing():
    """Why the history tests cannot run, or None."""
    return None if os.access(PROMETHEUS, os.X_OK) else f'{PROMETHEUS} is not installed'


def browser_missing():
    """Why the browser tests cannot run here, or None."""
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            return f'{path} is not installed (Debian packages chromium and chromium-driver)'
    try:
        import selenium  # noqa: F401
    except ImportError:
        return 'python3-selenium is not installed'
    return None


_held_ports = []  # lock files kept open: their ports stay this process's until it exits


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on, below the ephemeral range, and
    that no other test process is handed while this one lives (the C++ tests take the
    same lock files)."""
    lock_dir = '/tmp/kavon-test-ports'
    try:
        os.mkdir(lock_dir, 0o1777)
        os.chmod(lock_dir, 0o1777)
    except FileExistsError:
        pass
    try:
        with open('/proc/sys/net/ipv4/ip_local_port_range') as f:
            high = int(f.read().split()[0]) - 1
    except (OSError, ValueError, IndexError):
        high = 32767
    if high < 10100:
        high = 32767
    for _ in range(1000):
        port = random.randint(10000, high)
        try:
            lock = os.open(os.path.join(lock_dir, str(port)), os.O_RDONLY | os.O_CREAT, 0o666)
        except OSError:
            continue
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(lock)
            continue
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(('127.0.0.1', port))
            except OSError:
                os.close(lock)
                continue
        _held_ports.append(lock)
        return port
    raise RuntimeError('no free port left to reserve')


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError(f'{what}: not within {timeout} s')
        time.sleep(0.05)


def agent_request(port, text):
    """One request to kavond on its own connection; the reply as text."""
    with socket.create_connection(('127.0.0.1', port), timeout=REQUEST_TIMEOUT_S) as s:
        s.sendall(text.encode())
        s.shutdown(socket.SHUT_WR)
        data = b''
        while chunk := s.recv(65536):
            data += chunk
    return data.decode('utf-8', 'replace')


PROMETHEUS = shutil.which('prometheus') or '/usr/bin/prometheus'
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Stack:
    """ifcsim, kavond and kavgate; with prometheus=True also a Prometheus server that scrapes
    the agents through kavgate (the shipped scrape configuration, every second) and that
    kavgate reads for its history (--prometheus.url)."""

    def __init__(self, bin_dir, work_dir=None, web_root=None, prometheus=False):
        self.bin = bin_dir
        self.with_prometheus = prometheus
        self.prom_port = None
        self.own_work = work_dir is None
        self.work = work_dir or tempfile.mkdtemp(prefix='kavon-browser.')
        self.web_root = web_root
        self.procs = {}
        self.socket = os.path.join(self.work, 'ifc.sock')
        self.agent_port = None
        self.stopped_port = None
        self.gate_port = None

    def url(self, path=''):
        return f'http://127.0.0.1:{self.gate_port}/{path}'

    def _spawn(self, name, argv, cwd=None, env=None):
        out = open(os.path.join(self.work, f'{name}.out'), 'wb')
        self.procs[name] = subprocess.Popen(argv, cwd=cwd or self.work, env=env, stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.close()
        return self.procs[name]

    def _alive(self, name):
        p = self.procs[name]
        if p.poll() is not None:
            raise RuntimeError(f'{name} ended with status {p.returncode}:\n{self.output(name)}')
        return True

    def output(self, name):
        try:
            with open(os.path.join(self.work, f'{name}.out'), errors='replace') as f:
                return f.read()
        except OSError:
            return ''

    def start(self):
        self._spawn('ifcsim', [os.path.join(self.bin, 'ifcsim'), self.socket])
        wait_until(lambda: self._alive('ifcsim') and os.path.exists(self.socket), START_TIMEOUT_S, 'ifcsim socket')

        self.agent_port = free_port()
        with open(os.path.join(self.work, 'kavond.conf'), 'w') as f:
            f.write(f'Port {self.agent_port}\n' + KAVOND_CONF)
        env = dict(os.environ, IFC_DEVICE=self.socket)
        self._spawn('kavond', [os.path.join(self.bin, 'kavond'), '-c', 'kavond.conf'], env=env)
        wait_until(lambda: self._alive('kavond') and self._accepts(self.agent_port), START_TIMEOUT_S, 'kavond port')
        # The driver session is open once the adapters can be read.
        wait_until(lambda: self.agent('FCGET ' + OID_PREFIX + '3.1.0').isdigit(), START_TIMEOUT_S, 'driver session')

        self.stopped_port = free_port()
        targets = [
            {'targets': [f'127.0.0.1:{self.agent_port}'], 'labels': {'name': 'live', 'dc': 'fra1', 'rack': 'r12'}},
            {'targets': [f'127.0.0.1:{self.stopped_port}'], 'labels': {'name': 'stopped', 'dc': 'ams2'}},
        ]
        with open(os.path.join(self.work, 'targets.json'), 'w') as f:
            json.dump(targets, f)
        self.gate_port = free_port()
        argv = [os.path.join(self.bin, 'kavgate'), '--listen', f'127.0.0.1:{self.gate_port}',
                '--targets', 'targets.json']
        if self.web_root:
            argv += ['--web-root', self.web_root]
        if self.with_prometheus:
            self.prom_port = free_port()
            argv += ['--prometheus.url', f'http://127.0.0.1:{self.prom_port}']
        self._spawn('kavgate', argv)
        wait_until(lambda: self._alive('kavgate') and self._healthy(), START_TIMEOUT_S, 'kavgate /-/healthy')
        if self.with_prometheus:
            self._start_prometheus()
        return self

    def _start_prometheus(self):
        with open(os.path.join(SOURCE_DIR, 'packaging', 'prometheus', 'prometheus.yml')) as f:
            config = f.read()
        config = re.sub(r'(scrape_interval|evaluation_interval): \S+', r'\1: 1s', config)
        config = re.sub(r'scrape_timeout: \S+', 'scrape_timeout: 1s', config)
        config = re.sub(r'rule_files:\n(  - .*\n)+', '', config)
        config = config.replace('/etc/kavgate/targets.json', os.path.join(self.work, 'targets.json'))
        config = re.sub(r'127\.0\.0\.1:9678', f'127.0.0.1:{self.gate_port}', config)
        with open(os.path.join(self.work, 'prometheus.yml'), 'w') as f:
            f.write(config)
        self._spawn('prometheus', [PROMETHEUS, f'--config.file={self.work}/prometheus.yml',
                                   f'--storage.tsdb.path={self.work}/prometheus-data',
                                   f'--web.listen-address=127.0.0.1:{self.prom_port}', '--log.level=warn'])
        wait_until(lambda: self._alive('prometheus') and self._accepts(self.prom_port), START_TIMEOUT_S,
                   'prometheus port')

    def prometheus(self, path, **params):
        """Prometheus' own HTTP API: the data of a successful answer."""
        url = f'http://127.0.0.1:{self.prom_port}{path}?' + urllib.parse.urlencode(params)
        with urllib.request.urlopen(url, timeout=REQUEST_TIMEOUT_S) as r:
            doc = json.loads(r.read())
        if doc.get('status') != 'success':
            raise RuntimeError(f'{path}: {doc}')
        return doc['data']

    def gateway_json(self, path):
        """kavgate's answer to path: (HTTP status, its JSON)."""
        try:
            with urllib.request.urlopen(self.url(path), timeout=REQUEST_TIMEOUT_S) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b'null')

    @staticmethod
    def _accepts(port):
        try:
            socket.create_connection(('127.0.0.1', port), timeout=1).close()
            return True
        except OSError:
            return False

    def _healthy(self):
        try:
            with urllib.request.urlopen(self.url('-/healthy'), timeout=2) as r:
                return r.status == 200
        except OSError:
            return False

    def agent(self, text):
        return agent_request(self.agent_port, text)

    def ctl(self, *command):
        """One ifcsim control command; its reply line."""
        r = subprocess.run([os.path.join(self.bin, 'ifcsim'), 'ctl', self.socket, *command],
                           capture_output=True, text=True, timeout=REQUEST_TIMEOUT_S)
        if r.returncode != 0:
            raise RuntimeError(f'ifcsim ctl {" ".join(command)}: {r.stdout}{r.stderr}')
        return r.stdout.strip()

    def topology(self):
        return json.loads(self.ctl('dump'))

    def stop(self, name=None):
        names = [name] if name else ['prometheus', 'kavgate', 'kavond', 'ifcsim']
        for n in names:
            p = self.procs.get(n)
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if not name and self.own_work:
            shutil.rmtree(self.work, ignore_errors=True)


def chromium(width, height):
    """A headless Chromium (new empty profile) whose browser log selenium can read, with
    a viewport of exactly width x height CSS pixels."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix='kavon-chromium.')
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for flag in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 f'--user-data-dir={profile}', f'--window-size={width},{height}'):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument('--no-sandbox')  # Chromium's sandbox refuses to run as root
    opts.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=opts)
    driver.kavon_profile = profile
    set_viewport(driver, width, height)
    return driver


def set_viewport(driver, width, height):
    # A headless window has a minimum width; the emulated viewport has none.
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                           {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})


def quit_chromium(driver):
    driver.quit()
    shutil.rmtree(driver.kavon_profile, ignore_errors=True)
