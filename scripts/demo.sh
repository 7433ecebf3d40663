#!/usr/bin/env bash
# Applies a few effects to the bundled sample picture and writes the results
# into out/. Builds qxfx first (installing its packages) when the build
# folder has none yet.
# Usage: scripts/demo.sh [build-folder] [output-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=${2:-$here/out}
qxfx=$build/bin/qxfx
if [[ ! -x $qxfx ]]; then
  "$here/scripts/install-deps.sh"
  # The build type scripts/test.sh uses, so a test run after the demo reuses
  # the libraries built here instead of compiling them again.
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_BUILD_TESTS=OFF
  cmake --build "$build" -j"$(nproc)" --target qxfx_cli qxfil15u
fi
sample=$here/samples/coffee.png
mkdir -p "$out"

run() {
  local name=$1
  shift
  "$qxfx" "$@" "$sample" "$out/$name"
  echo "  $out/$name    qxfx $*"
}

echo "Effects applied to $sample:"
run emboss.png emboss --direction 1 --depth 600
run sharpen.png sharpen --sharpness 800
run laplacian.png spatial-filter --filter 17
run sobel.png spatial-filter --filter 22
# A 5x5 kernel of your own: a small Gaussian-like blur, divided by its sum.
run blur-5x5.png spatial-filter --kernel "1,4,6,4,1;4,16,24,16,4;6,24,36,24,6;4,16,24,16,4;1,4,6,4,1"
echo "Results are in $out"
