#!/usr/bin/env bash
# Builds the WebAssembly module and tests it against the native tool: under
# Node.js (a table of commands, same pixels and messages) and in Chromium
# headless (the playground page). Screenshots land in OUTPUT.
# Usage: scripts/test-web.sh [native-build] [wasm-build] [output]
#   native-build: a build folder of the default configuration holding bin/qxfx
#   (built here when missing); wasm-build: where the module is built
#   (default build-wasm); output: the screenshots (default wasm-build/web-test-output).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath -m "${1:-$here/build}")
wasm=$(realpath -m "${2:-$here/build-wasm}")
output=$(realpath -m "${3:-$wasm/web-test-output}")
cd "$here"

# em++ needs the distribution's Node modules; the toolchain file sets this
# for its own runs, and the preset's environment does the same.
export NODE_PATH=/usr/share/nodejs
if [ ! -x "$native/bin/qxfx" ]; then
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$native" -j"$(nproc)" --target qxfx_cli qxfil15u qxefx15u
fi
cmake -S . -B "$wasm" --preset wasm
cmake --build "$wasm" -j"$(nproc)"

# The browser driver, at the versions of the lock file.
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)

mkdir -p "$output"
export QX_CLI="$native/bin/qxfx" QX_MODULE="$wasm/web/site/qxfx.js" QX_SITE="$wasm/web/site" QX_WEB_OUTPUT="$output"
# Node 20 would fetch the module's .wasm file through a URL it cannot parse;
# without its fetch the module reads the file from disk.
node --no-experimental-fetch --test tests/web/module_test.js tests/web/browser_test.js
echo "screenshots: $output"
