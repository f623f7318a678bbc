#!/usr/bin/env bash
# Runs a Windows program under Wine in a private 32-bit prefix, creating the prefix on first use.
#   wine-run.sh <prefix-dir> <program> [args...]
# The exit code is the program's.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [[ ! -f "$prefix/system.reg" ]]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
) 9>"$prefix.lock"
exec wine "$@"
