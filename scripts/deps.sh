#!/usr/bin/env bash
# Installs the Debian packages the build, tests and demo need when run as root
# (apt-get update, then install); otherwise names the missing ones and fails.
set -euo pipefail
needed=(g++ cmake make libgtest-dev libgmock-dev nlohmann-json3-dev curl groff-base man-db dpkg-dev
  pkg-config libedit-dev libcpp-httplib-dev prometheus clang libclang-rt-14-dev)
[[ "${1:-}" == bench ]] && needed+=(apache2-utils nginx-light)
# kavsnmp: net-snmp's agent library, snmpd and its tools for the tests, smilint for the MIB.
needed+=(libsnmp-dev snmpd snmp smitools)
# The browser console's test and screenshots: headless Chromium driven by selenium.
needed+=(chromium chromium-driver python3-selenium)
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
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
