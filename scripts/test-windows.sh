#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLLs and test programs with mingw-w64,
# checks the effects DLL's export table, and runs every test under wine in a
# throw-away wine prefix.
# Usage: scripts/test-windows.sh [build-folder] [extra cmake args...]   (default build-win32)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-win32
if [[ $# -gt 0 && "$1" != -* ]]; then
  build=$1
  shift
fi
"$here/scripts/install-deps.sh" --with-windows
cmake --preset windows-i686 -S "$here" -B "$build" "$@"
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/qx-wine.XXXXXX")
export WINEPREFIX
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"' EXIT
cmake --build "$build" -j"$(nproc)"
"$here/scripts/check-exports.sh" "$build"
# Each test program runs once, its cases in one process, with no rerun.
# Wine can crash ending a process while one of its threads is still
# starting; the core's pool waits until its workers run, and each test
# program waits at exit for its threads that are still starting.
ctest --test-dir "$build" --output-on-failure -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))"
