#!/usr/bin/env bash
# The main job, shown end to end. Argument: the build directory.
set -euo pipefail
build=${1:-build/gcc}
echo "demo: nothing to show yet (build in $build is ready)"
