#!/usr/bin/env bash
# A virtual X server for the window tests of the Wine suite.
#   xvfb.sh start <state dir>          starts Xvfb on a free display (it picks the number itself) and
#                                      notes the display and its process id in the state dir; without
#                                      Xvfb it notes nothing and succeeds
#   xvfb.sh stop <state dir>           ends that Xvfb
#   xvfb.sh run <state dir> <cmd...>   runs the command with FX_WINE_DISPLAY set to the display;
#                                      exits 77 (skipped) when there is none
set -euo pipefail
mode=$1 state=$2
shift 2
case $mode in
  start)
    # One left running by an interrupted run goes first.
    [[ -f "$state/pid" ]] && kill "$(cat "$state/pid")" 2>/dev/null || true
    rm -rf "$state"
    mkdir -p "$state"
    if ! command -v Xvfb >/dev/null; then
      echo "Xvfb not found: the window tests will be skipped"
      exit 0
    fi
    setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display" >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/pid"
    for _ in $(seq 100); do
      [[ -s "$state/display" ]] && break
      sleep 0.1
    done
    if [[ ! -s "$state/display" ]]; then
      echo "Xvfb did not start:" >&2
      cat "$state/xvfb.log" >&2
      kill "$(cat "$state/pid")" 2>/dev/null || true
      rm -f "$state/pid" "$state/display"
      exit 1
    fi
    echo "Xvfb on :$(tr -d '\n' <"$state/display")"
    ;;
  stop)
    if [[ -f "$state/pid" ]]; then
      kill "$(cat "$state/pid")" 2>/dev/null || true
      rm -f "$state/pid" "$state/display"
    fi
    ;;
  run)
    if [[ ! -s "$state/display" ]]; then
      echo "no virtual X server: skipped"
      exit 77
    fi
    FX_WINE_DISPLAY=":$(tr -d '\n' <"$state/display")" exec "$@"
    ;;
esac
