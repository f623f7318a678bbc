#!/usr/bin/env bash
# Cost of the tonavex element in a GStreamer pipeline beside videobalance's: the same 1080p YUY2
# test pattern to fakesink without a filter, with tonavex, and with videobalance in its place.
# Run on demand; not part of the test suite.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bench/gst_element.sh [options]

Times, each best of --repeat runs,
  gst-launch-1.0 videotestsrc num-buffers=N pattern=black ! video/x-raw,format=YUY2,width=1920,height=1080
      [! tonavex intensity=20 | ! videobalance contrast=1.3] ! fakesink sync=false
and prints the frame rates and each filter's cost per frame (its run less the run without a filter),
with the goal: tonavex costs at most a quarter of videobalance.

Options:
  -n, --frames N     buffers per run (default 600)
  -r, --repeat N     runs of each pipeline; the fastest counts (default 5)
  -b, --build DIR    build tree with the plugin and libtonavex.so (default build/linux, built when
                     missing with the linux preset)
  -h, --help         this text
USAGE
}

cd "$(dirname "$0")/.."
root=$(pwd)
frames=600
repeat=5
build=$root/build/linux
while (($#)); do
  case "$1" in
    -n|--frames) frames=$2; shift 2 ;;
    -r|--repeat) repeat=$2; shift 2 ;;
    -b|--build) build=$(realpath "$2"); shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

plugin_dir=$build/plugins/gst
if [[ ! -e "$plugin_dir/libgsttonavex.so" && "$build" == "$root/build/linux" ]]; then
  echo "building the plugin and the module (linux preset)" >&2
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j 4 --target gsttonavex tonavex >&2
fi
if [[ ! -e "$plugin_dir/libgsttonavex.so" ]]; then
  echo "no libgsttonavex.so in $plugin_dir" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugin_dir
export GST_REGISTRY=$work/gst-registry.bin
# The element keeps its settings in a store of its own for the run, not the user's.
export TONAVEX_REGISTRY_DIR=$work/registry
gst-inspect-1.0 tonavex >/dev/null

calc() { awk "BEGIN { print ($1) }"; }

source_part="videotestsrc num-buffers=$frames pattern=black ! video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1"
# Seconds of the fastest of $repeat runs of the pipeline with filter "$1" (empty for none).
best_time() {
  local filter=$1 best=""
  for ((i = 0; i < repeat; i++)); do
    local start end t
    start=$(date +%s.%N)
    # shellcheck disable=SC2086
    gst-launch-1.0 -q $source_part $filter ! fakesink sync=false >/dev/null
    end=$(date +%s.%N)
    t=$(calc "$end - $start")
    if [[ -z "$best" ]] || (($(calc "$t < $best"))); then best=$t; fi
  done
  echo "$best"
}

t_none=$(best_time "")
t_fx=$(best_time "! tonavex intensity=20")
t_vb=$(best_time "! videobalance contrast=1.3")

ms_per_frame() { awk "BEGIN { printf \"%.2f\", ($1) * 1000 / $frames }"; }
fps() { awk "BEGIN { printf \"%.0f\", $frames / $1 }"; }
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
printf '%d buffers of 1920x1080 YUY2 per run, best of %d runs, on %s\n\n' "$frames" "$repeat" "$cpu"
printf '| Pipeline | frames per second | filter cost per frame |\n|---|---|---|\n'
printf '| without a filter | %s | |\n' "$(fps "$t_none")"
printf '| `tonavex intensity=20` | %s | %s ms |\n' "$(fps "$t_fx")" "$(ms_per_frame "$t_fx - $t_none")"
printf '| `videobalance contrast=1.3` | %s | %s ms |\n' "$(fps "$t_vb")" "$(ms_per_frame "$t_vb - $t_none")"
ratio=$(calc "($t_fx - $t_none) / ($t_vb - $t_none)")
if (($(calc "$ratio <= 0.25"))); then verdict=met; else verdict="NOT met"; fi
printf '\ntonavex cost / videobalance cost: %.3f (goal <= 0.25: %s)\n' "$ratio" "$verdict"
