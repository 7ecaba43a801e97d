#!/usr/bin/env bash
# Installs the Debian packages of the given roles when run as root (apt-get update, then
# install); otherwise names the missing ones. usage: deps.sh ROLE...
#   build    compiler, CMake and the libraries: make build and make install (missing: fails)
#   test     what the tests start or check with, browser and package included (missing:
#            named; those tests skip)
#   browser  headless Chromium and selenium (the browser test, make screenshots)
#   bench    the baseline servers of the benchmarks, and perf (the system call counts)
#   fuzz     clang and its libFuzzer runtime
#   package  Debian's packaging tools: make package (missing: fails) and the packaging test
# One list per role, one package a line, so additions merge cleanly.
set -euo pipefail

build=(
  g++
  cmake
  make
  pkg-config
  dpkg-dev
  nlohmann-json3-dev
  libedit-dev
  libcpp-httplib-dev
  libasio-dev
  libgtest-dev
  libgmock-dev
  libssl-dev
  libyaml-cpp-dev
  libcrypt-dev
  libsnmp-dev
  libjemalloc-dev
)
test=(
  curl
  groff-base
  man-db
  prometheus
  prometheus-alertmanager
  prometheus-node-exporter
  lsscsi
  logrotate
  openssl
  snmpd
  snmp
  smitools
  victoria-metrics
  python3
)
# The browser console's test and make screenshots: headless Chromium driven by selenium.
browser=(
  chromium
  chromium-driver
  python3-selenium
)
bench=(
  apache2-utils
  nginx-light
  linux-perf
)
fuzz=(
  clang
  libclang-rt-14-dev
)
package=(
  debhelper
  devscripts
  lintian
  systemd
)
# The tests drive the browser console, and build the packages and check them.
test+=("${browser[@]}" "${package[@]}")

[[ $# -gt 0 ]] || set -- build
needed=()
for role in "$@"; do
  case $role in
    build | test | browser | bench | fuzz | package) ;;
    *) echo "deps.sh: unknown role '$role' (build, test, browser, bench, fuzz, package)" >&2; exit 2 ;;
  esac
  declare -n list=$role
  needed+=("${list[@]}")
  unset -n list
done
missing=()
for p in "${needed[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == *"install ok installed"* ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
if [[ $(id -u) -eq 0 ]]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
else
  echo "missing Debian packages ($*): ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  # Without the build's or the packaging's packages nothing is built; the others only make
  # some tests skip.
  [[ " $* " == *" build "* || " $* " == *" package "* ]] && exit 1
  echo "the tests, benchmarks or tools that need them are skipped" >&2
fi
