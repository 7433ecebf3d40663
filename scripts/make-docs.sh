#!/bin/sh
# Regenerates docs/effects from the command table: one page per qxfx
# command with its rule, its options and an example run on
# samples/coffee.png, and example-pixels.txt, the hashes of the examples'
# pixels that the pages' check compares.
#   scripts/make-docs.sh [BUILD-FOLDER]   (default: build-docs)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-docs}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DQX_BUILD_TOOLS=ON -DQX_BUILD_TESTS=OFF
fi
cmake --build "$build" --target qxfx_docs -j"$(nproc 2>/dev/null || echo 4)"
"$build/bin/qxfx_docs" "$root/docs/effects" "$root/samples/coffee.png"
echo "docs/effects: $(ls "$root/docs/effects" | wc -l) files, $(du -sk "$root/docs" | cut -f1) KiB in docs/"
