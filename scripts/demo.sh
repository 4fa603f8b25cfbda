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
# container as its bundle, then its log from there.
dornick=$(cd "$build" && pwd)/products/pondrel/install/msi/linux_install/dornick
bundle=$(cd "$build" && pwd)/bin/pellhaus
echo "== dornick --auto --packages-bundle $bundle (inside the throw-away root)"
./scripts/throwaway-root -- /bin/sh -c '
  "$1" --auto --packages-bundle "$2"; status=$?
  echo "dornick exit status: $status"
  echo "== /var/log/ombrast-setup.log"
  cat /var/log/ombrast-setup.log
  exit $status' demo "$dornick" "$bundle"
