#!/usr/bin/env bash
# The main job, shown end to end. Argument: the build directory.
# The package container and the archive it carries, then dornick run inside
# the throw-away root.
set -euo pipefail
build=${1:-build/gcc}

pellhaus=$build/bin/pellhaus
[ -x "$pellhaus" ] || { echo "demo: $pellhaus is missing; run 'make build' first" >&2; exit 1; }
echo "== $pellhaus"
"$pellhaus"
echo
echo "== its .zip section"
readelf -SW "$pellhaus" | grep -E '^\s+\[Nr\]|\] \.zip '
echo
echo "== the archive in it"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
section=$tmp/section.zip
objcopy --dump-section .zip="$section" "$pellhaus" "$tmp/copy"
unzip -l "$section" | sed "s|$section|$pellhaus (.zip section)|"
echo

# dornick, run unattended as root inside the throw-away root with the package
# container as its bundle and the system tools' stand-ins that the end-to-end
# tests use (package tools, systemctl, kernel-module tools); then its report,
# the log, the uninstall script it installed run with --auto --purge, and what
# is left. Nothing of it reaches the machine.
root=$(pwd)
dornick=$(cd "$build" && pwd)/products/pondrel/install/msi/linux_install/dornick
bundle=$(cd "$build" && pwd)/bin/pellhaus
standins=$root/tests/e2e/standins
echo "== dornick --auto --packages-bundle $bundle (inside the throw-away root)"
./scripts/throwaway-root -- /bin/bash -c '
  dornick=$1 bundle=$2 standins=$3
  mkdir -p /var/lib/standins /var/lib/service-stand-in /var/lib/registration-stand-in "/lib/modules/$(uname -r)/build/include"
  mv /usr/bin/rpm /usr/bin/rpm.real
  for t in yum apt-get apt-cache dpkg rpm systemctl; do cp "$standins/$t" /usr/bin/$t; done
  for t in depmod modprobe rmmod chkconfig weak-modules mokutil sign-file; do cp "$standins/$t" /usr/sbin/$t; done
  # The account password goes in a file only root can read.
  (umask 077; echo "--password=demo-password" > /root/demo.options)
  echo "== the run and its report"
  "$dornick" --auto --packages-bundle "$bundle" --options-file /root/demo.options \
    --vesk https://127.0.0.1:9 --login demo
  echo "dornick exit status: $?"
  echo
  echo "== what the stand-ins recorded"
  echo "-- packages installed (rpm -U into the private database):"
  grep "^-U " /var/lib/standins/rpm.argv | sed "s|^|   rpm |"
  echo "-- services (init scripts):"; sed "s|^|   |" /var/lib/service-stand-in/calls
  echo "-- registration tool:"; tr "\0" " " < /var/lib/registration-stand-in/record; echo
  echo
  echo "== /usr/lib/Zorvani/Morvantide/uninstall"
  ls -l /usr/lib/Zorvani/Morvantide/uninstall
  echo "-- its uninstall script:"; cat /usr/lib/Zorvani/Morvantide/uninstall/uninstall
  echo
  echo "== /var/log/ombrast-setup.log"
  cat /var/log/ombrast-setup.log
  echo
  echo "== /usr/lib/Zorvani/Morvantide/uninstall/uninstall --auto --purge"
  /usr/lib/Zorvani/Morvantide/uninstall/uninstall --auto --purge
  echo "uninstall exit status: $?"
  echo
  echo "== what is left"
  for d in /root/.Zorvani /usr/lib/Zorvani /var/lib/Zorvani /var/log/Zorvani /var/run/Zorvani /opt/zorvani /var/log/zorvani /etc/Zorvani; do
    if [ -e "$d" ]; then echo "$d:"; find "$d" -maxdepth 3 | sed "s|^|   |" | head -20; else echo "$d: gone"; fi
  done
  echo "packages in the private database:"
  rpm.real -qa --dbpath /var/lib/Zorvani/.rpmdb 2>/dev/null | sed "s|^|   |"
' demo "$dornick" "$bundle" "$standins"
