#!/usr/bin/env bash
# Checks the export table of the Windows effects DLL: exactly the Qx_ entry
# points declared in include/qx/effects.h that the effect sources define so
# far, each under its plain name (no @N of __stdcall, no leading underscore),
# and nothing else. A missing QX_API, a decorated name or a leaked helper
# fails.
# Usage: scripts/check-exports.sh [build-folder]   (default build-win32)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-win32}
dll=$build/lib/Qxfx15u.dll
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
[[ -f $dll ]] || { echo "check-exports: no $dll: cross-build first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Exported names, from the name pointer table of the export directory.
"$objdump" -p "$dll" | awk '
  /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
  table && /^[ \t]*\[ *[0-9]+\]/ { print $NF; next }
  table && /^[ \t]*$/ { table = 0 }' | sort >"$tmp/exported"

# Declared entry points (a declaration may span lines: the name follows QX_API
# and the return type).
tr '\n' ' ' <"$here/include/qx/effects.h" |
  grep -oE 'QX_API[[:space:]]+[A-Za-z_0-9]+[[:space:]*]+Qx_[A-Za-z0-9_]+[[:space:]]*\(' |
  grep -oE 'Qx_[A-Za-z0-9_]+' | sort -u >"$tmp/declared"

# Those the sources compiled into the DLL define (the list CMake wrote).
list=$build/effects/Qxfx15u.sources.txt
[[ -f $list ]] || { echo "check-exports: no $list" >&2; exit 1; }
sources=()
while read -r src; do
  [[ -z $src ]] && continue
  [[ $src = /* ]] || src=$here/effects/$src
  sources+=("$src")
done <"$list"
: >"$tmp/built"
while read -r name; do
  if grep -qE "\\b$name[[:space:]]*\\(" "${sources[@]}"; then
    echo "$name" >>"$tmp/built"
  fi
done <"$tmp/declared"

status=0
if ! [[ -s $tmp/built ]]; then
  echo "check-exports: no Qx_ entry point found in the effect sources" >&2
  status=1
fi
missing=$(comm -23 "$tmp/built" "$tmp/exported")
extra=$(comm -13 "$tmp/built" "$tmp/exported")
if [[ -n $missing ]]; then
  echo "check-exports: defined but not exported under its plain name from $(basename "$dll"):" >&2
  sed 's/^/  /' <<<"$missing" >&2
  status=1
fi
if [[ -n $extra ]]; then
  echo "check-exports: exported but not a defined entry point of include/qx/effects.h:" >&2
  sed 's/^/  /' <<<"$extra" >&2
  status=1
fi
if [[ $status -eq 0 ]]; then
  echo "check-exports: $(basename "$dll") exports exactly the $(wc -l <"$tmp/built") Qx_ entry points built so far ($(wc -l <"$tmp/declared") declared)"
fi
exit $status
