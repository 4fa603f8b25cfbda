#!/usr/bin/env bash
# Prints speed and memory figures beside the peer tools. Argument: the build directory.
set -euo pipefail
build=${1:-build/gcc}
for b in "$build"/bench/*; do
  [ -x "$b" ] && "$b"
done

# Start-up of dornick with the property-object library against a build
# without it (tests/enterprise/common/por/startup_bench.cmake).
por_startup_bench() {
  local driver="$build/por-bench/bench_por_startup"
  [ -x "$driver" ] && "$driver"
  return 0
}
por_startup_bench

exit 0
