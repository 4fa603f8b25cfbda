#!/usr/bin/env bash
# Prints speed and memory figures beside the peer tools. Argument: the build
# directory. Runs every program in <build>/bench (helpers sit in bench/peers);
# fails when any of them fails, after running the others.
set -uo pipefail
build=${1:-build/gcc}
failed=()
for b in "$build"/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  "$b" || failed+=("$(basename "$b")")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
