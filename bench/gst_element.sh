#!/usr/bin/env bash
# Cost of the tonavex element in a GStreamer pipeline beside videobalance's: the same 1080p YUY2
# test pattern to fakesink without a filter, with tonavex, and with videobalance in its place.
# Run on demand; not part of the test suite.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bench/gst_element.sh [options]

Times gst-launch-1.0 pipelines of 1920x1080 frames of a moving videotestsrc pattern to
fakesink sync=false, runs interleaved (each pipeline once per round), the fastest of --repeat
rounds counting, and prints the frame rates and each filter's cost per frame (its run less the
same run without the filter):
  - I420 in and out: tonavex (through the layout conversion) against videobalance contrast=1.3,
    no videoconvert for either; goal: tonavex at most half of videobalance;
  - YUY2 in place: tonavex against videobalance; goal: at most a quarter;
  - YUY2 through a tee with a queue on each branch, tonavex on one (buffers it may not write to,
    processed into its pool's buffers): goal: at most 1.2 times the in-place cost.

Options:
  -n, --frames N     buffers per run (default 600)
  -r, --repeat N     rounds; the fastest run of each pipeline counts (default 5)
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

caps() { echo "video/x-raw,format=$1,width=1920,height=1080,framerate=30/1"; }
src="videotestsrc num-buffers=$frames pattern=smpte horizontal-speed=4"
sink="fakesink sync=false"
declare -A pipeline best
pipeline[i420_none]="$src ! $(caps I420) ! $sink"
pipeline[i420_fx]="$src ! $(caps I420) ! tonavex intensity=20 ! $sink"
pipeline[i420_vb]="$src ! $(caps I420) ! videobalance contrast=1.3 ! $sink"
pipeline[yuy2_none]="$src ! $(caps YUY2) ! $sink"
pipeline[yuy2_fx]="$src ! $(caps YUY2) ! tonavex intensity=20 ! $sink"
pipeline[yuy2_vb]="$src ! $(caps YUY2) ! videobalance contrast=1.3 ! $sink"
pipeline[tee_none]="$src ! $(caps YUY2) ! tee name=t t. ! queue ! $sink t. ! queue ! $sink"
pipeline[tee_fx]="$src ! $(caps YUY2) ! tee name=t t. ! queue ! tonavex intensity=20 ! $sink t. ! queue ! $sink"
names=(i420_none i420_fx i420_vb yuy2_none yuy2_fx yuy2_vb tee_none tee_fx)

for ((round = 0; round < repeat; round++)); do
  for name in "${names[@]}"; do
    start=$(date +%s.%N)
    # shellcheck disable=SC2086
    gst-launch-1.0 -q ${pipeline[$name]} >/dev/null
    end=$(date +%s.%N)
    t=$(calc "$end - $start")
    if [[ -z "${best[$name]:-}" ]] || (($(calc "$t < ${best[$name]}"))); then best[$name]=$t; fi
  done
done

ms() { awk "BEGIN { printf \"%.2f\", ($1) * 1000 / $frames }"; }
fps() { awk "BEGIN { printf \"%.0f\", $frames / $1 }"; }
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
printf '%d buffers of 1920x1080 a run, fastest of %d interleaved rounds, on %s\n\n' "$frames" "$repeat" "$cpu"
printf '| Pipeline | frames per second | filter cost per frame |\n|---|---|---|\n'
row() { printf '| %s | %s | %s |\n' "$1" "$(fps "${best[$2]}")" "${3:+$(ms "${best[$2]} - ${best[$3]}") ms}"; }
row 'I420, without a filter' i420_none ''
row 'I420, `tonavex intensity=20`' i420_fx i420_none
row 'I420, `videobalance contrast=1.3`' i420_vb i420_none
row 'YUY2, without a filter' yuy2_none ''
row 'YUY2, `tonavex intensity=20` (in place)' yuy2_fx yuy2_none
row 'YUY2, `videobalance contrast=1.3`' yuy2_vb yuy2_none
row 'YUY2 tee and queues, without a filter' tee_none ''
row 'YUY2 tee and queues, `tonavex intensity=20` (pool copy)' tee_fx tee_none

verdict() { if (($(calc "$1 <= $2"))); then echo met; else echo "NOT met"; fi; }
r420=$(calc "(${best[i420_fx]} - ${best[i420_none]}) / (${best[i420_vb]} - ${best[i420_none]})")
ryuy2=$(calc "(${best[yuy2_fx]} - ${best[yuy2_none]}) / (${best[yuy2_vb]} - ${best[yuy2_none]})")
rtee=$(calc "(${best[tee_fx]} - ${best[tee_none]}) / (${best[yuy2_fx]} - ${best[yuy2_none]})")
printf '\nI420: tonavex cost / videobalance cost: %.3f (goal <= 0.5: %s)\n' "$r420" "$(verdict "$r420" 0.5)"
printf 'YUY2: tonavex cost / videobalance cost: %.3f (goal <= 0.25: %s)\n' "$ryuy2" "$(verdict "$ryuy2" 0.25)"
printf 'copy path / in place, per frame: %.3f (goal <= 1.2: %s)\n' "$rtee" "$(verdict "$rtee" 1.2)"
