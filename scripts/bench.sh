#!/usr/bin/env bash
# Prints speed and memory figures beside the peer tools: every pair in at
# least five alternating rounds, median and range, both sides doing the same
# work. Argument: the build directory. Runs every program in <build>/bench
# (helpers sit in bench/peers) and the benches that live elsewhere; fails when
# any of them fails (a side failed, or the two sides' output differs), after
# running the others. The machine's load comes first.
set -uo pipefail
build=${1:-build/gcc}
failed=()
echo "load: $(uptime)"

# rpm keeps a database under $HOME (even "rpm -qp" creates one): every bench
# gets a scratch home in the build tree, never root's.
HOME=$(mktemp -d "$(cd "$build" && pwd)/bench-home.XXXXXX") || exit 1
export HOME
trap 'rm -rf "$HOME"' EXIT

run() {
  [ -f "$1" ] && [ -x "$1" ] || return 0
  "$1" || failed+=("$(basename "$1")")
}

for b in "$build"/bench/*; do
  run "$b"
done

# Start-up of dornick with the property-object library against a build
# without it (tests/enterprise/common/por/startup_bench.cmake).
run "$build/por-bench/bench_por_startup"

# CopyFile of a 200 MB deflated zip entry into a file, beside unzip -p into a file.
run "$build/bench_copy_file/bench_copy_file"

# VerifyPackagesBundle of a 1 GiB data part, beside md5sum of the same bytes.
run "$build/bench_bundle_check/bench_bundle_check"

# dornick --version beside rpm --version and a program that only links ICU,
# inside the throw-away root: dornick writes its log and settings as it starts.
if [ -x "$build/startup-bench/bench_startup" ]; then
  "$(dirname "$0")/throwaway-root" -- "$build/startup-bench/bench_startup" || failed+=(bench_startup)
fi

# The unattended install of the sample agent beside rpm -U of its packages
# and beside its floor (its child commands alone), on tmpfs and on disk, and
# its peak resident size from the sample bundle and from a 1 GiB one.
"$(dirname "$0")/bench-install.sh" "$build" || failed+=(bench-install)

echo "load: $(uptime)"
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
