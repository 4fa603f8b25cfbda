#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer build for longer. Arguments: build directory, seconds each.
set -euo pipefail
build=${1:-build/asan}; secs=${2:-300}
find "$build" -name '*.corpus' -type d | while read -r work; do
  target=${work%.corpus}
  [ -x "$target" ] || continue
  seeds=$(ctest --test-dir "$build" -N -V -R "^fuzz\.$(basename "$target")\$" | sed -n 's/.*Test command: //p' | awk '{print $NF}' | tr -d '"')
  echo "== $(basename "$target") for ${secs}s"
  "$target" -max_total_time="$secs" -rss_limit_mb=2048 "$work" $seeds
done
