#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer build for longer. Arguments: build directory, seconds each.
# The build lists its targets in <build>/fuzz-targets.txt: program, work corpus, seed corpus.
set -euo pipefail
build=${1:-build/asan}; secs=${2:-300}
# Scratch below the build tree, as under ctest (tests/core/common/temp_base.h).
TMPDIR=$(cd "$build" && pwd)/test-tmp
export TMPDIR
while IFS=$'\t' read -r target work seeds; do
  [ -x "$target" ] || continue
  echo "== $(basename "$target") for ${secs}s"
  "$target" -max_total_time="$secs" -rss_limit_mb=2048 "$work" "$seeds" </dev/null
done <"$build/fuzz-targets.txt"
