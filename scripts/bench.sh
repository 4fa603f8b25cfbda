#!/usr/bin/env bash
# Prints speed and memory figures beside the peer tools. Argument: the build directory.
set -euo pipefail
build=${1:-build/gcc}
for b in "$build"/bench/*; do
  [ -x "$b" ] && "$b"
done
exit 0
