#!/usr/bin/env bash
# The main job, shown end to end. Argument: the build directory.
set -euo pipefail
build=${1:-build/gcc}

# dornick, run as root inside the throw-away root, then its log from there.
dornick=$(cd "$build" && pwd)/products/pondrel/install/msi/linux_install/dornick
echo "== dornick (inside the throw-away root)"
./scripts/throwaway-root -- /bin/sh -c '
  "$1"; status=$?
  echo "dornick exit status: $status"
  echo "== /var/log/ombrast-setup.log"
  cat /var/log/ombrast-setup.log
  exit $status' demo "$dornick"
