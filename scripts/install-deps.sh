#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with.
# Usage: scripts/install-deps.sh [--with-bench] [--with-m32]
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev
          libpng-dev libjpeg62-turbo-dev libcli11-dev nlohmann-json3-dev)
for arg in "$@"; do
  case "$arg" in
    --with-bench) packages+=(libbenchmark-dev libopencv-dev) ;;
    --with-m32) packages+=(g++-multilib) ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
