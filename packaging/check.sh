#!/usr/bin/env bash
# Checks the installation: the install tree of the build, the manual pages
# rendered without warnings, and the Debian package unpacked into a temporary
# root whose kavond starts and answers REV.
# usage: check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavon-pkg-XXXXXX")
agent=
cleanup() { [[ -n $agent ]] && kill "$agent" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expect_files() {  # root, then paths relative to it
  local root=$1; shift
  for f in "$@"; do [[ -e $root/$f ]] || fail "missing $f under $root"; done
}
installed=(sbin/kavond bin/hmkcon bin/zulprobe bin/ifcsim bin/kavctl
  share/man/man8/kavond.8 share/man/man1/hmkcon.1 share/man/man1/zulprobe.1 share/man/man1/ifcsim.1
  share/man/man1/kavctl.1
  lib/systemd/system/kavond.service lib/systemd/system/ifcsim.service
  share/kavond/www/index.html
  bin/kavgate share/man/man1/kavgate.1 lib/systemd/system/kavgate.service
  share/kavgate/www/index.html share/kavgate/prometheus/kavon-alerts.yml
  sbin/kavsnmp share/man/man8/kavsnmp.8 lib/systemd/system/kavsnmp.service
  share/snmp/mibs/KAVON-FC-MIB.txt)

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
etc=$prefix/etc
[[ $prefix == /usr ]] && etc=/etc
echo "== install tree (DESTDIR, prefix $prefix)"
DESTDIR=$tmp/inst cmake --install "$build" >/dev/null
inst=$tmp/inst$prefix
expect_files "$inst" "${installed[@]}"
expect_files "$tmp/inst$etc" kavond/kavond.conf default/kavond kavgate/targets.json default/kavgate
grep -q "^ExecStart=$prefix/bin/kavgate --targets $etc/kavgate/targets.json \$KAVGATE_ARGS$" \
  "$inst/lib/systemd/system/kavgate.service" || fail "kavgate.service ExecStart"
grep -q "^ExecStart=$prefix/sbin/kavond -c $etc/kavond/kavond.conf$" \
  "$inst/lib/systemd/system/kavond.service" || fail "kavond.service ExecStart"
grep -q "^BaseDir $prefix/share/kavond/www$" "$tmp/inst$etc/kavond/kavond.conf" \
  || fail "configuration BaseDir"
# FCSET changes the adapters for anyone who reaches the port: off as installed.
grep -q "^FcSetReq disabled$" "$tmp/inst$etc/kavond/kavond.conf" || fail "configuration FcSetReq"
unit=$inst/lib/systemd/system/kavond.service
grep -q "^Restart=always$" "$unit" || fail "kavond.service Restart"
grep -q "^#IPAddressAllow=" "$unit" && grep -q "^#IPAddressDeny=" "$unit" \
  || fail "kavond.service IPAddressAllow/IPAddressDeny lines"

echo "== manual pages"
for page in "$inst"/share/man/man*/*; do
  warn=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [[ -z $warn ]] || fail "$(basename "$page"): $warn"
  [[ $(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l) -gt 10 ]] || fail "$page renders empty"
done

echo "== Debian package"
pkgbuild=$build/pkg
cmake -S "$src" -B "$pkgbuild" -DCMAKE_INSTALL_PREFIX=/usr -DKAVON_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$pkgbuild" -j "$(nproc)" >/dev/null
(cd "$pkgbuild" && cpack -G DEB >/dev/null)
debs=("$pkgbuild"/kavond_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || fail "no package built"
info=$(dpkg-deb --info "$deb")  # not piped into grep -q: with pipefail its early exit fails the pipe
grep -q "Package: kavond" <<<"$info" || fail "package name"
grep -q "Description: .*kavctl, kavgate" <<<"$info" || fail "package summary without kavctl and kavgate"
dpkg -x "$deb" "$tmp/root"
expect_files "$tmp/root/usr" "${installed[@]}"
expect_files "$tmp/root" etc/kavond/kavond.conf etc/default/kavond etc/kavgate/targets.json

echo "== installed kavond answers REV and refuses FCSET"
port=0
for _ in $(seq 50); do  # a port nothing listens on, below the ephemeral range
  p=$((10000 + RANDOM % 20000))
  (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { port=$p; break; }
done
"$tmp/root/usr/sbin/kavond" -c "$tmp/root/etc/kavond/kavond.conf" -port "$port" \
  -log "$tmp/activity.log" -lo 2 -fclog "$tmp/fcevents.log" -rxto 2 >"$tmp/kavond.out" 2>&1 &
agent=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
reply=$(exec 3<>"/dev/tcp/127.0.0.1/$port"; printf 'REV' >&3; cat <&3)
[[ $reply == "3.3 Build 40" ]] || fail "REV answered '$reply'"
reply=$(exec 3<>"/dev/tcp/127.0.0.1/$port"; printf 'FCSET .1.3.6.1.4.1.32473.3.5.3.0 3 8 x -1' >&3; cat <&3)
[[ $reply == "Error: FCSET  disabled" ]] || fail "FCSET answered '$reply'"
kill -TERM "$agent"
wait "$agent" && status=0 || status=$?
agent=
[[ $status -eq 0 ]] || fail "kavond exit status $status after SIGTERM"
grep -q "Halted - signal(15)" "$tmp/activity.log" || fail "no Halted line in the activity log"
echo "packaging checks passed"
