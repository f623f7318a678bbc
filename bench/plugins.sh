#!/usr/bin/env bash
# The plugins inside their hosts, 1080p, a moving pattern (ffmpeg's testsrc2, MLT's count), written
# to a null output. Run on demand; not part of the test suite.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bench/plugins.sh [options]

Times, on 1920x1080 frames of a moving pattern, each to a null output:
  ffmpeg frei0r    ffmpeg -f lavfi -i testsrc2 -vf frei0r=filter_name=tonavex:filter_params=0.75
  ffmpeg eq        the same with -vf eq=contrast=1.3 in its place
  ffmpeg pipe      ffmpeg ... -f yuv4mpegpipe - | tonavex process --intensity 32 | ffmpeg -i - -f null -
  melt             melt count (the profile atsc_1080p_25), every picture as packed 4:2:2 to ffmpeg's
                   null muxer
  melt tonavex     the same with -filter tonavex intensity=32
The runs are interleaved (A B C ... A B C ...); each line gives the median time of the runs and the
frame rate. The goals, in medians: ffmpeg frei0r faster than ffmpeg pipe, and the filter's cost in
melt (melt tonavex - melt) at most a quarter of the rest of the melt run (melt).

Options:
  -n, --frames N     frames (default 300)
  -r, --repeat N     runs of each command (default 3)
  -b, --build DIR    build tree (default build/linux-release, built when missing with the
                     linux-release preset)
  -h, --help         this text
USAGE
}

frames=300
repeat=3
build=""
while (($#)); do
  case $1 in
    -n | --frames) frames=$2; shift 2 ;;
    -r | --repeat) repeat=$2; shift 2 ;;
    -b | --build) build=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
if [[ -z "$build" ]]; then
  build=build/linux-release
  if [[ ! -x $build/tools/tonavex/tonavex ]]; then
    cmake --preset linux-release >/dev/null
    cmake --build --preset linux-release -j 6 >/dev/null
  fi
fi
build=$(cd "$build" && pwd)
for program in ffmpeg melt; do
  command -v $program >/dev/null || { echo "bench/plugins.sh: $program is not installed" >&2; exit 1; }
done
tonavex=$build/tools/tonavex/tonavex
[[ -x $tonavex && -f $build/plugins/frei0r/tonavex.so && -f $build/plugins/mlt/libmlttonavex.so ]] ||
  { echo "bench/plugins.sh: $build has no tonavex, frei0r plugin or MLT filter" >&2; exit 1; }

# The built-in settings for every run, whatever the user's store holds.
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
export TONAVEX_REGISTRY_DIR=$settings FREI0R_PATH=$build/plugins/frei0r MLT_REPOSITORY=$build/plugins/mlt/repository

source="-nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v $frames"
# melt's null consumer may skip the pictures; this one takes every picture in packed 4:2:2 and
# throws it away.
melt_out="-consumer avformat:/dev/null f=null vcodec=rawvideo pix_fmt=yuyv422 an=1 real_time=-1 terminate_on_pause=1"
labels=("ffmpeg frei0r" "ffmpeg eq" "ffmpeg pipe" "melt" "melt tonavex")
commands=(
  "ffmpeg $source -vf frei0r=filter_name=tonavex:filter_params=0.75 -f null -"
  "ffmpeg $source -vf eq=contrast=1.3 -f null -"
  "ffmpeg $source -pix_fmt yuv422p -f yuv4mpegpipe - | $tonavex process -q --intensity 32 | ffmpeg -nostdin -loglevel error -f yuv4mpegpipe -i - -f null -"
  "melt -quiet -profile atsc_1080p_25 count out=$((frames - 1)) $melt_out"
  "melt -quiet -profile atsc_1080p_25 count out=$((frames - 1)) -filter tonavex intensity=32 $melt_out"
)

declare -A times
for ((run = 0; run < repeat; ++run)); do
  for i in "${!labels[@]}"; do
    start=$(date +%s.%N)
    bash -c "${commands[$i]}" >/dev/null 2>&1 || { echo "failed: ${commands[$i]}" >&2; exit 1; }
    end=$(date +%s.%N)
    times[$i]+="$(echo "$end - $start" | bc) "
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) processors; $frames frames of 1920x1080"
printf '%-16s %10s %8s\n' "" "median s" "fps"
declare -A m
for i in "${!labels[@]}"; do
  m[$i]=$(median "${times[$i]}")
  printf '%-16s %10.3f %8.1f\n' "${labels[$i]}" "${m[$i]}" "$(echo "$frames / ${m[$i]}" | bc -l)"
done
printf 'ffmpeg frei0r / ffmpeg pipe: %.2f (goal below 1)\n' "$(echo "${m[0]} / ${m[2]}" | bc -l)"
printf 'melt filter cost / rest of the run: %.2f (goal at most 0.25)\n' "$(echo "(${m[4]} - ${m[3]}) / ${m[3]}" | bc -l)"
