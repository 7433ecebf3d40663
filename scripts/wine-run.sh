#!/usr/bin/env bash
# Runs a 32-bit Windows program of the cross-build under wine, headless and
# quiet. The wine prefix is a throw-away folder: $WINEPREFIX when set, else
# one per user under the temporary folder; it is made on first use (once,
# even when many tests start at the same moment).
# Usage: scripts/wine-run.sh program.exe [arguments...]
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/qx-wine-$(id -u)}
# No desktop integration, no .NET or browser engine download prompts.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
export WINEARCH=win32
unset DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver --wait || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
