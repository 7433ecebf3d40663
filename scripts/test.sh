#!/usr/bin/env bash
# Builds everything and runs every test. Usage: scripts/test.sh [build-folder] [extra cmake args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
"$here/scripts/install-deps.sh"
# The tests are asked for explicitly: the folder may have been configured
# without them (scripts/demo.sh does that), and an empty run is a failure.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_BUILD_TESTS=ON "$@"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)"
