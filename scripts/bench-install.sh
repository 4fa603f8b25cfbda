#!/usr/bin/env bash
# The unattended install of the sample agent (--skip-svc-start: no fixed
# waits for services) beside rpm -U of the same packages into a private
# database, both inside one throw-away root with the tests' stand-ins for the
# system tools. Argument: the build directory.
set -euo pipefail
build=$(cd "${1:-build/gcc}" && pwd)
root=$(pwd)
dornick=$build/products/pondrel/install/msi/linux_install/dornick
bundle=$build/bin/pellhaus
rpms=$build/sample_agent/bundle
[ -x "$dornick" ] && [ -x "$bundle" ] || { echo "bench-install: build dornick and pellhaus first" >&2; exit 1; }
"$root/scripts/throwaway-root" -- /bin/bash -c '
  set -e
  dornick=$1 bundle=$2 standins=$3 rpms=$4
  mkdir -p /var/lib/standins "/lib/modules/$(uname -r)/build/include"
  mv /usr/bin/rpm /usr/bin/rpm.real
  for t in yum apt-get apt-cache dpkg rpm systemctl; do cp "$standins/$t" /usr/bin/$t; done
  for t in depmod modprobe rmmod chkconfig weak-modules mokutil sign-file; do cp "$standins/$t" /usr/sbin/$t; done
  now() { date +%s%N; }
  a=$(now)
  "$dornick" --auto --skip-svc-start --skip-registration --packages-bundle "$bundle" >/dev/null 2>&1
  b=$(now)
  mkdir -p /tmp/bench-db
  rpm.real -U --nodeps --noscripts --dbpath /tmp/bench-db \
    "$rpms"/trelmod26_modules-*.rpm "$rpms"/dkms-2*.rpm "$rpms"/MorvantideAgent-*.rpm >/dev/null 2>&1
  c=$(now)
  awk -v d=$(( (b - a) / 1000000 )) -v r=$(( (c - b) / 1000000 )) \
    "BEGIN { printf \"install of the sample agent: dornick %d ms, rpm -U %d ms, ratio %.1f\n\", d, r, d / (r > 0 ? r : 1) }"
' bench "$dornick" "$bundle" "$root/tests/e2e/standins" "$rpms"
