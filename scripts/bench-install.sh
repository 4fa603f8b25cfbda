#!/usr/bin/env bash
# The unattended install of the sample agent (--skip-svc-start: no fixed
# waits for services) beside rpm -U of the same packages into a private
# database, both inside one throw-away root with the tests' stand-ins for the
# system tools. Then the peak resident size of the same install from the
# sample bundle and from a bundle of about 1 GiB, each in a fresh throw-away
# root: the installer streams the bundle's entries, so the figure should not
# grow with the bundle. Argument: the build directory.
set -euo pipefail
build=$(cd "${1:-build/gcc}" && pwd)
root=$(pwd)
dornick=$build/products/pondrel/install/msi/linux_install/dornick
bundle=$build/bin/pellhaus
rpms=$build/sample_agent/bundle
standins=$root/tests/e2e/standins
[ -x "$dornick" ] && [ -x "$bundle" ] || { echo "bench-install: build dornick and pellhaus first" >&2; exit 1; }

# Shell lines that put the stand-ins in place inside the root.
stage='
  mkdir -p /var/lib/standins "/lib/modules/$(uname -r)/build/include"
  mv /usr/bin/rpm /usr/bin/rpm.real
  for t in yum apt-get apt-cache dpkg rpm systemctl; do cp "$standins/$t" /usr/bin/$t; done
  for t in depmod modprobe rmmod chkconfig weak-modules mokutil sign-file; do cp "$standins/$t" /usr/sbin/$t; done
'

"$root/scripts/throwaway-root" -- /bin/bash -c '
  set -e
  dornick=$1 bundle=$2 standins=$3 rpms=$4
  '"$stage"'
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
' bench "$dornick" "$bundle" "$standins" "$rpms"

# The 1 GiB bundle: the sample agent's archive plus one package whose
# uncompressed payload is 1 GiB of random bytes, a stored entry (as the
# container is assembled in container/CMakeLists.txt). The installer extracts
# every package of the bundle, this one too. Everything big (at most about
# 2 GiB at a time) lives in a scratch directory of the build tree, removed
# however the script ends; the throw-away roots write their extracted
# packages there too (--bind), not into their memory-backed upper layers.
scratch=$(mktemp -d "$build/bench-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP
mkdir -p "$scratch/rpm/top" "$scratch/rpm/tmp" "$scratch/rpm/db" "$scratch/tmp"
cat >"$scratch/rpm/ballast.spec" <<'EOF'
Name:        BenchBallast
Version:     1.0
Release:     1
Summary:     1 GiB of random bytes
License:     Proprietary
BuildArch:   noarch
AutoReqProv: no
%global debug_package %{nil}
%global __os_install_post %{nil}
%global _build_id_links none
%description
Makes the packages bundle big.
%install
mkdir -p %{buildroot}/usr/share/bench-ballast
head -c 1073741824 /dev/urandom >%{buildroot}/usr/share/bench-ballast/data
%files
/usr/share/bench-ballast/data
EOF
ballast=$scratch/BenchBallast-1.0-1.noarch.rpm
HOME=$scratch/rpm rpmbuild -bb --quiet --dbpath "$scratch/rpm/db" \
  --define "_topdir $scratch/rpm/top" --define "_tmppath $scratch/rpm/tmp" --define "_rpmdir $scratch" \
  --define "_build_name_fmt %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm" \
  --define "_binary_payload w.ufdio" "$scratch/rpm/ballast.spec"
rm -rf "$scratch/rpm"
{ cat "$build/container/pellhaus.list"; printf '%s\t%s\tstored\n' "${ballast##*/}" "$ballast"; } >"$scratch/list"
"$build/tools/zip_writer" --sort --list "$scratch/list" --output "$scratch/bundle.zip"
rm -f "$ballast"
objcopy --add-section .zip="$scratch/bundle.zip" --set-section-alignment .zip=1 \
  "$build/container/pellhaus-program" "$scratch/pellhaus"
rm -f "$scratch/bundle.zip"

# Peak resident size of one install from the bundle: the installer's own
# (VmHWM, read until it exits) and the largest of it and its child processes
# (GNU time), and how much the installer wrote (the extracted packages).
# Prints "<bundle bytes> <own KiB> <with children KiB> <written bytes>".
peak() {
  "$root/scripts/throwaway-root" --bind "$scratch" -- /bin/bash -c '
    set -e
    dornick=$1 bundle=$2 standins=$3 scratch=$4
    '"$stage"'
    tmp=$(mktemp -d "$scratch/tmp/run.XXXXXX")
    /usr/bin/time -f %M -o "$tmp/tree" /bin/sh -c "echo \$\$ >\"\$0\"; exec \"\$@\"" "$tmp/pid" \
      "$dornick" --auto --skip-svc-start --skip-registration --tmp-dir "$tmp" --packages-bundle "$bundle" \
      >/dev/null 2>&1 &
    timer=$!
    while [ ! -s "$tmp/pid" ] && kill -0 $timer 2>/dev/null; do sleep 0.01; done
    pid=$(cat "$tmp/pid") own=0 written=0
    # The line goes once the process has exited (a zombie has no memory).
    while line=$(grep "^VmHWM:" "/proc/$pid/status" 2>/dev/null); do
      set -- $line
      own=$2
      io=$(sed -n "s/^wchar: //p" "/proc/$pid/io" 2>/dev/null) && [ -n "$io" ] && written=$io
      sleep 0.02
    done
    status=0
    wait $timer || status=$?
    [ $status -eq 0 ] || { echo "bench-install: the install from $bundle ended with status $status" >&2; exit 1; }
    echo "$(stat -c %s "$bundle") $own $(cat "$tmp/tree") $written"
  ' bench "$dornick" "$1" "$standins" "$scratch"
}

small=$(peak "$bundle")
big=$(peak "$scratch/pellhaus")
awk -v small="$small" -v big="$big" 'BEGIN {
  split(small, s); split(big, b)
  printf "peak RSS of the install: from the %.1f MiB sample bundle dornick %.1f MiB (with its child processes %.1f MiB);", s[1] / 1048576, s[2] / 1024, s[3] / 1024
  printf " from a %.1f MiB bundle dornick %.1f MiB (with its child processes %.1f MiB), having written %.0f MiB\n", b[1] / 1048576, b[2] / 1024, b[3] / 1024, b[4] / 1048576
}'
