#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a small
# application against it twice: through find_package(qxfx) and through
# pkg-config.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qxfx-prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
cmake -S "$here/consumer" -B "$prefix/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$prefix/consumer-build" > /dev/null
LD_LIBRARY_PATH="$prefix/lib" "$prefix/consumer-build/consumer"
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs qxfx)
# shellcheck disable=SC2086
c++ -std=c++20 "$here/consumer/main.cpp" $flags -Wl,-rpath,"$prefix/lib" -o "$prefix/consumer-pc"
"$prefix/consumer-pc"

# The command library: a C++ program by name, through find_package(qxfx).
if [ -f "$prefix/include/qx/commands.hpp" ] && [ -f "$prefix/lib/libqxfx_commands.a" ]; then
  cmake -S "$here/commands_consumer" -B "$prefix/commands-build" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
  cmake --build "$prefix/commands-build" > /dev/null
  LD_LIBRARY_PATH="$prefix/lib" "$prefix/commands-build/commands_consumer" "$here/../../samples/coffee.png" \
    "$prefix/embossed.png"
fi

# The same from C (ISO C11, warnings as errors): through find_package(qxfx)
# and through pkg-config.
sample="$here/../../samples/coffee.png"
cmake -S "$here/c_consumer" -B "$prefix/c-build" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$prefix/c-build" > /dev/null
LD_LIBRARY_PATH="$prefix/lib" "$prefix/c-build/c_consumer" "$sample" "$prefix/c-embossed.png"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror -pedantic "$here/c_consumer/main.c" $flags -Wl,-rpath,"$prefix/lib" \
  -o "$prefix/c-consumer-pc"
"$prefix/c-consumer-pc" "$sample" "$prefix/c-embossed-pc.png"
