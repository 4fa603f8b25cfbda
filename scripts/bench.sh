#!/usr/bin/env bash
# Prints speed and memory figures beside the peer tools. Argument: the build directory.
set -euo pipefail
build=${1:-build/gcc}

# CopyFile of a 200 MB deflated zip entry into a file, beside unzip -p.
bench_copy_file() {
  local program="$build/bench_copy_file/bench_copy_file"
  if [ -x "$program" ]; then "$program"; fi
}

# VerifyPackagesBundle of a 1 GiB data part, beside tail | head | md5sum.
bench_bundle_check() {
  local program="$build/bench_bundle_check/bench_bundle_check"
  if [ -x "$program" ]; then "$program"; fi
}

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

bench_copy_file
bench_bundle_check
exit 0
