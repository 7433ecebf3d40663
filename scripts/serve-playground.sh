#!/usr/bin/env bash
# Builds the WebAssembly module and the playground page (cmake --preset wasm)
# and serves them on 127.0.0.1; prints the address to open.
# Usage: scripts/serve-playground.sh [port]   (default 8080; 0 picks a free one)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
port=${1:-8080}
cd "$here"
cmake --preset wasm
cmake --build --preset wasm -j"$(nproc)"
exec node web/serve.js build-wasm/web/site "$port"
