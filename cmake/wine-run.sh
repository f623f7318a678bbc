#!/usr/bin/env bash
# Runs Windows programs under Wine in a private prefix: a 32-bit one, or with FX_WINE_ARCH=win64 a
# 64-bit one, which runs 64-bit programs and 32-bit ones beside them (each with its own registry
# view and system folder).
#   wine-run.sh <prefix> <program> [args...]  runs the program (the prefix is made on first use);
#                                             the exit code is the program's
#   wine-run.sh --fresh <prefix>              makes the prefix anew
#   wine-run.sh --wait <prefix>               waits until the prefix's wineserver has ended
# FX_WINE_DISPLAY=:N gives the programs that X display.
set -euo pipefail
mode=run
case "${1:-}" in
  --fresh | --wait) mode=${1#--}; shift ;;
esac
prefix=$(realpath -m "$1")  # Wine takes absolute prefixes only
shift
arch=${FX_WINE_ARCH:-win32}
case $arch in
  win32 | win64) ;;
  *) echo "wine-run.sh: FX_WINE_ARCH must be win32 or win64, not '$arch'" >&2; exit 2 ;;
esac
export WINEPREFIX=$prefix WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Windows programs get no display, unless FX_WINE_DISPLAY names one (the suite's virtual X server).
unset DISPLAY WAYLAND_DISPLAY
if [[ -n "${FX_WINE_DISPLAY:-}" ]]; then
  export DISPLAY=$FX_WINE_DISPLAY
fi
mkdir -p "$(dirname "$prefix")"

make_prefix() {
  wineboot -i >/dev/null 2>&1
  wineserver -w
}

case $mode in
  fresh)
    exec 9>"$prefix.lock"
    flock 9
    if [[ -d "$prefix" ]]; then
      WINEPREFIX=$prefix wineserver -w || true
      rm -rf "$prefix"
    fi
    make_prefix
    [[ -f "$prefix/system.reg" ]]
    ;;
  wait)
    wineserver -w || true
    ;;
  run)
    (
      flock 9
      [[ -f "$prefix/system.reg" ]] || make_prefix
    ) 9>"$prefix.lock"
    exec wine "$@"
    ;;
esac
