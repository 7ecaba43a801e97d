#!/usr/bin/env python3
"""The installation and the Debian packages, checked with Debian's own tools.

usage: check.py SOURCE_DIR BUILD_DIR

1. The install tree of BUILD_DIR (cmake --install into a temporary DESTDIR): the
   configuration where the README says, every path an installed file names is installed,
   the manual pages render without warnings.
2. The Debian packages, built from a copy of the tree by debian/build-packages: lintian
   without errors and warnings, the contents of each package, conffiles, maintainer
   scripts, the system users (systemd-sysusers in the unpacked root), hardening-check on
   every binary, systemd-analyze verify on every unit and the agent unit's exposure score,
   and the packaged kavond run from the unpacked root: REV answered, FCSET refused, its logs
   rotated by the packaged logrotate file while it runs; as root, the packaged ifcsim's
   socket reached by a kavond of the group kavond and by nobody outside it.
Exits 77 (skipped) with a message when a Debian tool is missing.
"""

import grp
import gzip
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))
from browser_support import Stack, agent_request, free_port, wait_until  # noqa: E402

TOOLS = {  # program: Debian package
    'dpkg-buildpackage': 'dpkg-dev', 'dh': 'debhelper', 'lintian': 'lintian',
    'hardening-check': 'devscripts', 'systemd-analyze': 'systemd',
    'logrotate': 'logrotate', 'man': 'man-db',
}
MAINTAINER = 'kavon packaging check <check@kavon.example>'
MAX_EXPOSURE = 4.0  # systemd-analyze security of kavond.service

# What each package must hold (paths inside the package), and which of them are units.
CONTENTS = {
    'kavond': ['usr/sbin/kavond', 'usr/share/man/man8/kavond.8.gz', 'usr/share/kavond/www/index.html',
               'etc/kavond/kavond.conf', 'etc/default/kavond', 'etc/logrotate.d/kavond',
               'lib/systemd/system/kavond.service', 'usr/lib/sysusers.d/kavond.conf'],
    'kavgate': ['usr/bin/kavgate', 'usr/share/man/man1/kavgate.1.gz', 'usr/share/kavgate/www/index.html',
                'usr/share/doc/kavgate/examples/prometheus.yml',
                'usr/share/doc/kavgate/examples/kavon-alerts.yml',
                'etc/kavgate/targets.json', 'etc/default/kavgate', 'lib/systemd/system/kavgate.service',
                'usr/lib/sysusers.d/kavgate.conf'],
    'kavon-tools': ['usr/bin/kavctl', 'usr/bin/hmkcon', 'usr/bin/zulprobe',
                    'usr/share/man/man1/kavctl.1.gz', 'usr/share/man/man1/hmkcon.1.gz',
                    'usr/share/man/man1/zulprobe.1.gz', 'usr/share/bash-completion/completions/kavctl'],
    'ifcsim': ['usr/bin/ifcsim', 'usr/share/man/man1/ifcsim.1.gz', 'usr/share/kavond/topology.json',
               'lib/systemd/system/ifcsim.service'],
    'kavfcd': ['usr/sbin/kavfcd', 'lib/systemd/system/kavfcd.service', 'usr/share/man/man8/kavfcd.8.gz'],
    'kavsnmp': ['usr/sbin/kavsnmp', 'usr/share/man/man8/kavsnmp.8.gz', 'lib/systemd/system/kavsnmp.service',
                'usr/share/snmp/mibs/KAVON-FC-MIB.txt', 'etc/default/kavsnmp'],
}
# Units enabled and started on install, restarted on upgrade, stopped on removal.
STARTED_UNITS = {'kavond': 'kavond.service', 'kavgate': 'kavgate.service'}
SYSTEM_USERS = ('kavond', 'kavgate')

failures = []


def fail(text):
    failures.append(text)
    print(f'FAIL: {text}', file=sys.stderr)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def cache_value(build, key):
    with open(os.path.join(build, 'CMakeCache.txt')) as f:
        for line in f:
            if line.startswith(key + ':'):
                return line.split('=', 1)[1].strip()
    return ''


def text_files(root):
    for top, _, names in os.walk(root):
        for name in names:
            path = os.path.join(top, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, 'rb') as f:
                data = f.read()
            if name.endswith('.gz'):
                data = gzip.decompress(data)
            if b'\0' not in data:
                yield path, data.decode(errors='replace')


# A path of this system in an installed text: under /usr, /etc or /lib and naming one of
# its programs or folders.
NAMED_PATH = re.compile(r'(?<![\w.~-])/(?:usr|etc|lib)/[\w./-]*(?:kavond|kavgate|ifcsim|kavctl|hmkcon|'
                        r'zulprobe|kavfcd|kavsnmp)[\w./-]*')


# Files an installed text names for the administrator to make: kavgate's web configuration
# and the keys, certificates and password files of its TLS and basic authentication.
ADMIN_MADE = re.compile(r'(?:\.(?:pem|key|crt|password)|/web\.yml)$')


def check_named_paths(root, skip=()):
    """Every path of the system that an installed text names is installed."""
    for path, text in text_files(root):
        # roff writes a hyphen as \-
        for named in NAMED_PATH.findall(text.replace('\\-', '-')):
            named = named.rstrip('./')
            if named.startswith(skip) or ADMIN_MADE.search(named):
                continue
            if not os.path.lexists(root + named):
                fail(f'{os.path.relpath(path, root)} names {named}, which is not installed')


def check_install_tree(src, build, tmp):
    prefix = cache_value(build, 'CMAKE_INSTALL_PREFIX')
    etc = cache_value(build, 'CMAKE_INSTALL_SYSCONFDIR')
    etc = etc if etc.startswith('/') else os.path.join(prefix, etc)
    units = cache_value(build, 'KAVON_UNITDIR')
    units = units if units.startswith('/') else os.path.join(prefix, units)
    print(f'== install tree (prefix {prefix}, configuration in {etc})')
    dest = os.path.join(tmp, 'inst')
    result = run(['cmake', '--install', build], env=dict(os.environ, DESTDIR=dest))
    if result.returncode != 0:
        fail(f'cmake --install: {result.stderr}')
        return
    inst = dest + prefix
    for rel in ['sbin/kavond', 'sbin/kavfcd', 'bin/hmkcon', 'bin/zulprobe', 'bin/ifcsim', 'bin/kavctl', 'bin/kavgate',
                'share/man/man8/kavond.8', 'share/man/man1/hmkcon.1', 'share/man/man1/kavgate.1',
                'share/kavond/www/index.html', 'share/kavgate/www/index.html',
                'share/doc/kavgate/examples/kavon-alerts.yml', 'lib/sysusers.d/kavond.conf']:
        if not os.path.exists(os.path.join(inst, rel)):
            fail(f'install tree: no {prefix}/{rel}')
    for rel in ['kavond/kavond.conf', 'default/kavond', 'kavgate/targets.json', 'default/kavgate',
                'logrotate.d/kavond']:
        if not os.path.exists(dest + os.path.join(etc, rel)):
            fail(f'install tree: no {etc}/{rel}')
    expected_lines = {
        f'{units}/kavgate.service':
            f'ExecStart={prefix}/bin/kavgate --targets {etc}/kavgate/targets.json $KAVGATE_ARGS',
        f'{units}/kavond.service': f'ExecStart={prefix}/sbin/kavond -c {etc}/kavond/kavond.conf',
        f'{etc}/kavond/kavond.conf': f'BaseDir {prefix}/share/kavond/www',
    }
    for file, line in expected_lines.items():
        try:
            with open(dest + file) as f:
                lines = f.read().splitlines()
        except OSError as e:
            fail(f'install tree: {e}')
            continue
        if line not in lines:
            fail(f'{file}: no line "{line}"')
    with open(dest + f'{etc}/kavond/kavond.conf') as f:
        # FCSET changes the adapters for anyone who reaches the port: off as installed.
        if 'FcSetReq disabled' not in f.read().splitlines():
            fail('kavond.conf: FcSetReq not disabled')
    with open(dest + f'{units}/kavond.service') as f:
        unit = f.read().splitlines()
    for line in ['Restart=always', '#IPAddressAllow=localhost 192.0.2.0/24', '#IPAddressDeny=any']:
        if line not in unit:
            fail(f'kavond.service: no line "{line}"')
    # /var/log and /run are the system's: the same whatever the prefix.
    check_named_paths(dest, skip=('/var/', '/run/'))

    print('== manual pages')
    env = dict(os.environ, LC_ALL='C.UTF-8', MANWIDTH='80')
    mandir = os.path.join(inst, 'share/man')
    for top, _, names in os.walk(mandir):
        for name in names:
            page = os.path.join(top, name)
            warnings = run(['man', '--warnings', '-l', page], env=env).stderr.strip()
            if warnings:
                fail(f'{name}: {warnings}')
            if len(run(['man', '-l', page], env=env).stdout.splitlines()) <= 10:
                fail(f'{name} renders empty')


def expected_packages(src):
    return list(CONTENTS)


def control_field(deb, field):
    return run(['dpkg-deb', '--field', deb, field]).stdout.strip()


def check_version(src, debs):
    with open(os.path.join(src, 'CMakeLists.txt')) as f:
        upstream = re.search(r'project\(kavon VERSION ([\d.]+)', f.read()).group(1)
    for deb in debs.values():
        version = control_field(deb, 'Version')
        if not re.fullmatch(re.escape(upstream) + r'-\d+', version):
            fail(f'{os.path.basename(deb)}: version {version}, not {upstream} with a Debian revision')


def check_default_maintainer(src):
    """Without the setting, the packages name debian/rules' maintainer, never nobody or localhost."""
    result = run(['make', '-s', '-f', 'debian/rules', '--eval', "print-maintainer: ; @echo '$(MAINTAINER)'",
                  'print-maintainer'], cwd=src, env=dict(os.environ, MAINTAINER=''))
    maintainer = result.stdout.strip()
    if not re.fullmatch(r'[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>', maintainer) or 'localhost' in maintainer:
        fail(f'default maintainer "{maintainer}" {result.stderr}')


def check_lintian(src, out):
    print('== lintian')
    changes = [os.path.join(out, n) for n in os.listdir(out) if n.endswith('.changes')]
    result = run(['lintian', '--fail-on', 'error,warning', *changes])
    if result.returncode != 0:
        fail(f'lintian:\n{result.stdout}{result.stderr}')
    # Every override says why, in a comment just above it.
    debian = os.path.join(src, 'debian')
    for name in sorted(os.listdir(debian)):
        if not name.endswith('lintian-overrides'):
            continue
        with open(os.path.join(debian, name)) as f:
            lines = f.read().splitlines()
        for i, line in enumerate(lines):
            if line.strip() and not line.startswith('#') and (i == 0 or not lines[i - 1].startswith('#')):
                fail(f'debian/{name}:{i + 1}: an override without its reason above it')


def package_files(deb):
    files = []
    for line in run(['dpkg-deb', '-c', deb]).stdout.splitlines():
        path = line.split(None, 5)[5].split(' -> ')[0]
        files.append(path[2:] if path.startswith('./') else path)
    return files


def check_contents(debs, tmp):
    print('== contents, conffiles, maintainer scripts')
    owner = {}
    for package, deb in debs.items():
        files = package_files(deb)
        present = set(f.rstrip('/') for f in files)
        for path in CONTENTS[package]:
            if path not in present:
                fail(f'{package}: no {path}')
        for path in files:
            if not path or path.endswith('/'):
                continue
            if path in owner:
                fail(f'{path} in both {owner[path]} and {package}')
            owner[path] = package
            if re.match(r'usr/share/man/.+[^z]$', path):
                fail(f'{package}: manual page {path} not compressed')
        for doc in ('changelog.Debian.gz', 'copyright'):
            if f'usr/share/doc/{package}/{doc}' not in present:
                fail(f'{package}: no usr/share/doc/{package}/{doc}')
        if control_field(deb, 'Maintainer') != MAINTAINER:
            fail(f'{package}: Maintainer "{control_field(deb, "Maintainer")}", not the setting')

        control = os.path.join(tmp, 'control', package)
        os.makedirs(os.path.dirname(control), exist_ok=True)
        run(['dpkg-deb', '-e', deb, control])

        def script(name):
            try:
                with open(os.path.join(control, name)) as f:
                    return f.read()
            except FileNotFoundError:
                return ''
        conffiles = script('conffiles').split()
        under_etc = ['/' + f for f in files if f.startswith('etc/') and not f.endswith('/')]
        if sorted(conffiles) != sorted(under_etc):
            fail(f'{package}: conffiles {conffiles}, files under /etc {under_etc}')
        for conffile in conffiles:
            if not conffile.startswith('/etc/'):
                fail(f'{package}: conffile {conffile} outside /etc')

        postinst, prerm = script('postinst'), script('prerm')
        if package in SYSTEM_USERS and f'systemd-sysusers ${{DPKG_ROOT:+--root="$DPKG_ROOT"}} {package}.conf' \
                not in postinst:
            fail(f'{package}: postinst does not make the system user')
        if package in STARTED_UNITS:
            unit = STARTED_UNITS[package]
            for text in (f"deb-systemd-helper enable '{unit}'", '_dh_action=restart', '_dh_action=start',
                         f"deb-systemd-invoke $_dh_action '{unit}'"):
                if text not in postinst:
                    fail(f'{package}: postinst without "{text}"')
            if f"deb-systemd-invoke stop '{unit}'" not in prerm:
                fail(f'{package}: prerm does not stop {unit}')
    # The simulator's unit: enabled again on upgrade only where the administrator enabled it,
    # never started.
    with open(os.path.join(tmp, 'control', 'ifcsim', 'postinst')) as f:
        postinst = f.read()
    if "deb-systemd-helper debian-installed 'ifcsim.service'" not in postinst or 'deb-systemd-invoke' in postinst:
        fail('ifcsim: its unit is enabled or started on install')
    with open(os.path.join(tmp, 'control', 'kavond', 'postrm')) as f:
        if 'rm -rf /var/log/kavond' not in f.read():
            fail('kavond: postrm keeps the logs at purge')


def check_users(root):
    """The packages' sysusers files, applied by systemd-sysusers as their postinst does, make
    unprivileged system users without a login."""
    print('== system users')
    os.makedirs(os.path.join(root, 'etc'), exist_ok=True)
    result = run(['systemd-sysusers', f'--root={root}'])
    if result.returncode != 0:
        fail(f'systemd-sysusers:\n{result.stdout}{result.stderr}')
    try:
        with open(os.path.join(root, 'etc/passwd')) as f:
            users = {fields[0]: fields for fields in (line.split(':') for line in f.read().splitlines())}
    except FileNotFoundError:
        users = {}
    for name in SYSTEM_USERS:
        entry = users.get(name)
        if entry is None:
            fail(f'no system user {name}')
        elif not (0 < int(entry[2]) < 1000) or not entry[6].endswith('nologin'):
            fail(f'system user {name}: {":".join(entry)}')


def check_binaries(root):
    print('== hardening-check')
    # Control flow protection only where this release's dpkg-buildflags turns it on with
    # hardening=+all (Debian 12's does not).
    flags = run(['dpkg-buildflags', '--get', 'CXXFLAGS'],
                env=dict(os.environ, DEB_BUILD_MAINT_OPTIONS='hardening=+all')).stdout
    options = [] if '-fcf-protection' in flags else ['--nocfprotection']
    for top in ('usr/bin', 'usr/sbin'):
        for name in sorted(os.listdir(os.path.join(root, top))):
            binary = os.path.join(root, top, name)
            with open(binary, 'rb') as f:
                if f.read(4) != b'\x7fELF':
                    continue
            result = run(['hardening-check', *options, binary])
            if result.returncode != 0:
                fail(f'hardening-check {top}/{name}:\n{result.stdout}{result.stderr}')
            sections = run(['readelf', '-S', binary]).stdout
            if '.debug_info' in sections:
                fail(f'{top}/{name} is not stripped')


def check_units(root):
    print('== systemd-analyze')
    unitdir = os.path.join(root, 'lib/systemd/system')
    units = sorted(os.listdir(unitdir))
    # systemd's own units and the programs the units name beside the packages' files, so
    # that verify loads the units as on an installed system.
    run(['cp', '-an', '/lib/systemd/system/.', unitdir])
    for program in ('/bin/kill',):
        os.makedirs(root + os.path.dirname(program), exist_ok=True)
        shutil.copy(program, root + program)
    result = run(['systemd-analyze', 'verify', '--man=no', f'--root={root}',
                  *[os.path.join('/lib/systemd/system', u) for u in units]])
    if result.returncode != 0 or result.stderr.strip():
        fail(f'systemd-analyze verify {" ".join(units)}:\n{result.stdout}{result.stderr}')
    result = run(['systemd-analyze', 'security', '--offline=true', f'--root={root}',
                  '/lib/systemd/system/kavond.service'])
    score = re.search(r'Overall exposure level for kavond\.service: ([\d.]+)', result.stdout)
    if not score or float(score.group(1)) > MAX_EXPOSURE:
        fail(f'kavond.service exposure above {MAX_EXPOSURE}:\n{result.stdout[-600:]}{result.stderr}')
    else:
        print(f'kavond.service exposure {score.group(1)}')
    with open(os.path.join(unitdir, 'kavond.service')) as f:
        unit = f.read().splitlines()
    for line in ('User=kavond', 'Group=kavond', 'CapabilityBoundingSet='):
        if line not in unit:
            fail(f'kavond.service: no line "{line}"')


def read_log(path):
    opener = gzip.open if path.endswith('.gz') else open
    with opener(path, 'rb') as f:
        return f.read()


def check_agent(root, tmp):
    """The packaged agent with its packaged configuration, logs in tmp; its logs rotated
    with the packaged logrotate file while it runs."""
    print('== installed kavond: REV, FCSET refused, logs rotated while it runs')
    logs = os.path.join(tmp, 'log')
    os.mkdir(logs)
    activity, events = os.path.join(logs, 'activity.log'), os.path.join(logs, 'fcevents.log')
    port = free_port()
    out = open(os.path.join(tmp, 'kavond.out'), 'w')
    # Open modes as installed (2: rotate at start, then append); REV lines logged too.
    agent = subprocess.Popen([os.path.join(root, 'usr/sbin/kavond'), '-c', os.path.join(root, 'etc/kavond/kavond.conf'),
                              '-port', str(port), '-log', activity, '-lf', '0x31', '-fclog', events,
                              '-rxto', '2'], stdout=out, stderr=subprocess.STDOUT,
                             env=dict(os.environ, IFC_DEVICE=os.path.join(tmp, 'no-driver.sock')))
    try:
        wait_until(lambda: Stack._accepts(port), 30, 'kavond accepts')
        if agent_request(port, 'REV') != '3.3 Build 40':
            fail('REV not answered "3.3 Build 40"')
        reply = agent_request(port, 'FCSET .1.3.6.1.4.1.32473.3.5.3.0 3 8 x -1')
        if reply != 'Error: FCSET  disabled':
            fail(f'FCSET answered "{reply}"')

        with open(os.path.join(root, 'etc/logrotate.d/kavond')) as f:
            conf = f.read()
        for directive in ('weekly', 'rotate 8', 'compress', 'copytruncate'):
            if not re.search(rf'^\s*{directive}$', conf, re.M):
                fail(f'logrotate.d/kavond: no "{directive}"')
        # The same file on the test's logs, rotated as the test's user instead of kavond.
        conf = conf.replace('/var/log/kavond/', logs + '/')
        user, group = pwd.getpwuid(os.getuid()).pw_name, grp.getgrgid(os.getgid()).gr_name
        conf, count = re.subn(r'^(\s*)su kavond kavond$', rf'\1su {user} {group}', conf, flags=re.M)
        if count != 1:
            fail('logrotate.d/kavond: no "su kavond kavond" (the log directory belongs to kavond)')
        with open(os.path.join(tmp, 'logrotate.conf'), 'w') as f:
            f.write(conf)
        os.chmod(os.path.join(tmp, 'logrotate.conf'), 0o644)
        result = run(['logrotate', '--force', '--state', os.path.join(tmp, 'logrotate.state'),
                      os.path.join(tmp, 'logrotate.conf')])
        if result.returncode != 0:
            fail(f'logrotate:\n{result.stdout}{result.stderr}')
        rotated = activity + '.1.gz'
        if not os.path.exists(rotated):
            fail(f'logrotate left no {os.path.basename(rotated)}')
        else:
            old = read_log(rotated)
            if b'***** Started' not in old or b' - REV\n' not in old:
                fail(f'rotated log lacks the lines before the rotation: {old!r}')
        agent_request(port, 'REV')
        # The agent writes on into the emptied file from its start: no hole of zero bytes.
        wait_until(lambda: b' - REV\n' in read_log(activity), 10, 'the REV after the rotation logged')
        now = read_log(activity)
        if b'\0' in now or b'Started' in now or now.count(b' - REV\n') != 1:
            fail(f'activity log after the rotation: {now!r}')
    finally:
        agent.send_signal(signal.SIGTERM)
        try:
            status = agent.wait(timeout=30)
        except subprocess.TimeoutExpired:
            agent.kill()
            status = agent.wait()
        out.close()
    if status != 0:
        fail(f'kavond exit status {status} after SIGTERM')
    if b'Halted - signal(15)' not in read_log(activity):
        fail('no Halted line in the activity log')


def unit_settings(path):
    settings = {}
    with open(path) as f:
        for line in f.read().splitlines():
            key, sep, value = line.partition('=')
            if sep and not line.startswith(('#', ';')):
                settings[key] = value
    return settings


# Numeric ids that no account of the machine has: the simulator's dynamic user, the agent's
# user, a user outside the group, and the group kavond.
SIM_UID, AGENT_UID, STRANGER_UID, DEVICE_GID = 64991, 64992, 64993, 64990
ADAPTER_COUNT = 'FCGET .1.3.6.1.4.1.32473.3.3.1.0'


def check_device_group(root, tmp):
    """The driver's control device reached through the group kavond: the packaged ifcsim,
    started as its unit starts it (a user of its own, the unit's group, UMask and runtime
    directory mode), answers the packaged kavond running as another user of that group, and
    no user outside it."""
    print('== control device through the group kavond')
    if os.getuid() != 0 or shutil.which('setpriv') is None:
        print('skipped: needs root and setpriv to start the programs as other users')
        return
    for uid in (SIM_UID, AGENT_UID, STRANGER_UID):
        try:
            pwd.getpwuid(uid)
            print(f'skipped: uid {uid} belongs to an account')
            return
        except KeyError:
            pass
    sim_unit = unit_settings(os.path.join(root, 'lib/systemd/system/ifcsim.service'))
    agent_unit = unit_settings(os.path.join(root, 'lib/systemd/system/kavond.service'))
    if sim_unit.get('Group') != 'kavond' or agent_unit.get('Group') != 'kavond':
        fail(f'ifcsim.service Group={sim_unit.get("Group")}, kavond.service Group={agent_unit.get("Group")}')
        return
    os.chmod(tmp, 0o755)
    rundir = os.path.join(tmp, 'run-ifcsim')  # RuntimeDirectory=, as systemd makes it
    os.mkdir(rundir)
    os.chown(rundir, SIM_UID, DEVICE_GID)
    os.chmod(rundir, int(sim_unit.get('RuntimeDirectoryMode', '0755'), 8))
    sock = os.path.join(rundir, 'ifc.sock')
    umask = int(sim_unit.get('UMask', '0022'), 8)

    def as_user(uid, gid, argv, **kwargs):
        return subprocess.Popen(['setpriv', f'--reuid={uid}', f'--regid={gid}', '--clear-groups', *argv],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    procs = [as_user(SIM_UID, DEVICE_GID, [os.path.join(root, 'usr/bin/ifcsim'), sock],
                     preexec_fn=lambda: os.umask(umask))]
    try:
        wait_until(lambda: os.path.exists(sock), 30, 'ifcsim socket')
        for uid, gid, expected in ((AGENT_UID, DEVICE_GID, '2'), (STRANGER_UID, STRANGER_UID, None)):
            port = free_port()
            procs.append(as_user(uid, gid, [os.path.join(root, 'usr/sbin/kavond'), '-port', str(port),
                                            '-fcget', 'yes', '-rxto', '2'],
                                 env=dict(os.environ, IFC_DEVICE=sock), cwd='/'))
            wait_until(lambda: Stack._accepts(port), 30, f'kavond as uid {uid} accepts')
            reply = agent_request(port, ADAPTER_COUNT)
            if expected is not None and reply != expected:
                fail(f'kavond in the group kavond: adapter count "{reply}", not {expected}')
            if expected is None and not reply.startswith('Error: '):
                fail(f'kavond outside the group kavond reached the driver: "{reply}"')
    finally:
        for proc in procs:
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def main():
    src, build = (os.path.abspath(a) for a in sys.argv[1:3])
    missing = [f'{tool} ({package})' for tool, package in TOOLS.items() if shutil.which(tool) is None]
    if missing:
        print(f'SKIP: Debian packaging tools not installed: {", ".join(missing)}')
        return 77
    with tempfile.TemporaryDirectory(prefix='kavon-pkg-') as tmp:
        check_install_tree(src, build, tmp)

        print('== Debian packages (debian/build-packages)')
        out = os.path.join(tmp, 'debs')
        env = dict(os.environ, MAINTAINER=MAINTAINER, JOBS=str(min(8, os.cpu_count() or 1)))
        started = time.monotonic()
        result = run([os.path.join(src, 'debian/build-packages'), src, out], env=env)
        if result.returncode != 0:
            fail(f'package build:\n{result.stdout[-3000:]}{result.stderr[-3000:]}')
            return 1
        print(f'built in {time.monotonic() - started:.0f} s')
        built = {n.split('_')[0]: os.path.join(out, n) for n in os.listdir(out) if n.endswith('.deb')}
        wanted = expected_packages(src)
        expected = set(wanted) | {p + '-dbgsym' for p in wanted}
        if set(built) != expected:
            fail(f'packages built {sorted(built)}, expected {sorted(expected)}')
        debs = {p: built[p] for p in wanted if p in built}
        check_version(src, debs)
        check_default_maintainer(src)
        check_lintian(src, out)
        check_contents(debs, tmp)
        root = os.path.join(tmp, 'root')
        for deb in debs.values():
            run(['dpkg-deb', '-x', deb, root])
        check_named_paths(root)
        check_users(root)
        check_binaries(root)
        check_units(root)
        check_agent(root, tmp)
        check_device_group(root, tmp)
    if failures:
        print(f'{len(failures)} packaging check(s) failed', file=sys.stderr)
        return 1
    print('packaging checks passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
