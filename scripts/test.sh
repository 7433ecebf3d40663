#!/usr/bin/env bash
# Builds everything and runs every test.
# Usage: scripts/test.sh [--preset NAME] [build-folder] [extra cmake args...]
# NAME is a configure preset of CMakePresets.json (asan, m32, ...); its
# build folder is the preset's unless one is given.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
preset=()
if [[ "${1:-}" == --preset ]]; then
  preset=(--preset "$2")
  shift 2
fi
if [[ $# -gt 0 && "$1" != -* ]]; then
  build=$1
  shift
elif [[ ${#preset[@]} -gt 0 ]]; then
  build=$here/build-${preset[1]}
else
  build=$here/build
fi
"$here/scripts/install-deps.sh"
# The tests are asked for explicitly: the folder may have been configured
# without them (scripts/demo.sh does that), and an empty run is a failure.
if [[ ${#preset[@]} -gt 0 ]]; then
  cmake "${preset[@]}" -S "$here" -B "$build" -DQX_BUILD_TESTS=ON "$@"
else
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_BUILD_TESTS=ON "$@"
fi
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)"
