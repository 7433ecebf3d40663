#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with.
# Usage: scripts/install-deps.sh [--with-bench] [--with-bench-peers] [--with-m32] [--with-windows] [--with-fuzz] [--with-web]
# --with-bench-peers: the command-line peers of the end-to-end figures of
# scripts/bench-figures.sh (vips, ImageMagick) and GNU time for their peak
# memory; only that script needs them.
# --with-windows: the mingw-w64 cross compiler and 32-bit wine (which needs
# the i386 architecture of dpkg) for the Windows DLLs and their tests, and
# the header-only stb codecs of the Windows codecs sibling.
# --with-web: Emscripten, Node.js with npm and Chromium for the WebAssembly
# module and the playground's tests (the codecs there are stb's too).
set -euo pipefail
packages=(cmake g++ make ninja-build pkg-config libgtest-dev libgmock-dev
          libpng-dev libjpeg62-turbo-dev libcli11-dev nlohmann-json3-dev
          python3-dev pybind11-dev python3-numpy python3-pytest python3-hypothesis
          python3-distributed python3-venv python3-setuptools python3-wheel)
for arg in "$@"; do
  case "$arg" in
    --with-bench) packages+=(libbenchmark-dev libopencv-dev python3-opencv) ;;
    --with-bench-peers) packages+=(libvips-tools imagemagick time) ;;
    --with-m32) packages+=(g++-multilib) ;;
    --with-windows) packages+=(g++-mingw-w64-i686 wine wine32:i386 libstb-dev) ;;
    --with-fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --with-web) packages+=(emscripten nodejs chromium libstb-dev) ;;
  esac
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [[ " ${packages[*]} " == *" wine32:i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
# Debian's nodejs leaves npm to a package of its own; other builds of
# nodejs carry it.
if [[ " ${packages[*]} " == *" nodejs "* ]] && ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends npm
fi
