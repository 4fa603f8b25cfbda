#!/usr/bin/env bash
# Prints speed and memory figures beside the peer tools. Argument: the build directory.
set -euo pipefail
build=${1:-build/gcc}

# CopyFile of a 200 MB deflated zip entry into a file, beside unzip -p.
bench_copy_file() {
  local program="$build/bench_copy_file/bench_copy_file"
  if [ -x "$program" ]; then "$program"; fi
}

for b in "$build"/bench/*; do
  [ -x "$b" ] && "$b"
done
bench_copy_file
exit 0
