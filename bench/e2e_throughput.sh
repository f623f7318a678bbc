#!/usr/bin/env bash
# End-to-end throughput of `tonavex process` on a 1080p raw YUY2 clip, beside the I/O floor (cat of
# the same file) and, where installed, ffmpeg's eq filter and GStreamer's videobalance doing a
# comparable contrast change. Run on demand; not part of the test suite.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bench/e2e_throughput.sh [options]

Generates a 1920x1080 raw YUY2 clip (ffmpeg's testsrc when ffmpeg is installed, else the host's own
test pattern), then times, on the same file and each writing to /dev/null:
  tonavex process   the effect through libtonavex.so (Intensity 20)
  cat               the I/O floor
  ffmpeg eq         ffmpeg -threads 1 ... -vf eq=contrast=1.3 (when ffmpeg is installed)
  videobalance      gst-launch-1.0 ... videobalance contrast=1.3 (when GStreamer is installed:
                    Debian packages gstreamer1.0-tools, gstreamer1.0-plugins-base and
                    gstreamer1.0-plugins-good)
and prints frames per second with the ratios against the goals:
  tonavex process <= 3x the time of cat, >= 2x the frame rate of ffmpeg eq, >= 3x videobalance.

Options:
  -n, --frames N     frames in the clip (default 300)
  -r, --repeat N     runs of each command; the fastest counts (default 3)
  -b, --build DIR    build tree with tonavex and libtonavex.so (default build/linux, built when
                     missing with the linux preset)
  -k, --keep DIR     keep the clip in DIR instead of a temporary directory
  -h, --help         this text
EOF
}

cd "$(dirname "$0")/.."
root=$(pwd)
frames=300
repeat=3
build=$root/build/linux
keep=""
while (($#)); do
  case "$1" in
    -n|--frames) frames=$2; shift 2 ;;
    -r|--repeat) repeat=$2; shift 2 ;;
    -b|--build) build=$(realpath "$2"); shift 2 ;;
    -k|--keep) keep=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

width=1920
height=1080
frame_bytes=$((width * height * 2))

tonavex=$build/tools/tonavex/tonavex
if [[ ! -x "$tonavex" ]]; then
  if [[ "$build" == "$root/build/linux" ]]; then
    echo "building the host and the module (linux preset)" >&2
    cmake --preset linux >/dev/null
    cmake --build --preset linux -j 4 --target tonavex_cli tonavex >&2
  fi
fi
if [[ ! -x "$tonavex" ]]; then
  echo "no tonavex host in $build" >&2
  exit 1
fi

if [[ -n "$keep" ]]; then
  mkdir -p "$keep"
  work=$(realpath "$keep")
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
clip=$work/in.yuv
# The host keeps its settings in a store of its own for the run, not the user's.
export TONAVEX_REGISTRY_DIR=$work/registry

if [[ ! -s "$clip" || $(stat -c %s "$clip") -ne $((frame_bytes * frames)) ]]; then
  if command -v ffmpeg >/dev/null; then
    echo "generating $frames frames with ffmpeg testsrc" >&2
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=${width}x${height}:rate=30" -frames:v "$frames" \
      -pix_fmt yuyv422 -f rawvideo "$clip"
  else
    # Without ffmpeg the clip is the host's YUV4MPEG2 test pattern, and only cat and tonavex are
    # timed on it.
    echo "generating $frames frames with tonavex testpattern" >&2
    clip=$work/in.y4m
    "$tonavex" testpattern "$clip" --size "${width}x${height}" --frames "$frames"
  fi
fi
bytes=$(stat -c %s "$clip")
# Read once so that every command starts from the page cache.
cat "$clip" >/dev/null

# Arithmetic on decimals.
calc() { awk "BEGIN { print ($1) }"; }

# Seconds of the fastest of $repeat runs of the command.
best_time() {
  local best=""
  for ((i = 0; i < repeat; i++)); do
    local start end t
    start=$(date +%s.%N)
    if ! "$@" >/dev/null; then
      echo "failed: $*" >&2
      echo ""
      return
    fi
    end=$(date +%s.%N)
    t=$(calc "$end - $start")
    if [[ -z "$best" ]] || (($(calc "$t < $best"))); then best=$t; fi
  done
  echo "$best"
}

fps() { awk "BEGIN { printf \"%.1f\", $frames / $1 }"; }

if [[ "$clip" == *.yuv ]]; then
  tonavex_args=(process --size "${width}x${height}" --format yuy2 --intensity 20 -q "$clip" -)
else
  tonavex_args=(process --intensity 20 -q "$clip" -)
fi

printf 'clip: %d frames %dx%d YUY2, %d MB, in %s\n' "$frames" "$width" "$height" $((bytes / 1000000)) "$clip"
# Prints one line of the table; an empty time is a command that failed.
report() {
  if [[ -z "$2" ]]; then
    printf '%-18s   failed\n' "$1"
  else
    printf '%-18s %8.3f s %8s fps\n' "$1" "$2" "$(fps "$2")"
  fi
}
t_cat=$(best_time cat "$clip")
report cat "$t_cat"
t_fx=$(best_time "$tonavex" "${tonavex_args[@]}")
report "tonavex process" "$t_fx"
if [[ -z "$t_cat" || -z "$t_fx" ]]; then exit 1; fi

t_ff=""
if command -v ffmpeg >/dev/null && [[ "$clip" == *.yuv ]]; then
  t_ff=$(best_time ffmpeg -loglevel error -threads 1 -f rawvideo -pix_fmt yuyv422 -s "${width}x${height}" \
    -i "$clip" -vf eq=contrast=1.3 -f rawvideo -pix_fmt yuyv422 -)
  report "ffmpeg eq" "$t_ff"
else
  echo "ffmpeg eq          not measured (ffmpeg not installed)"
fi

t_gst=""
if command -v gst-launch-1.0 >/dev/null && [[ "$clip" == *.yuv ]]; then
  t_gst=$(best_time gst-launch-1.0 -q filesrc location="$clip" blocksize=$frame_bytes \
    ! rawvideoparse width=$width height=$height format=yuy2 framerate=30/1 \
    ! videobalance contrast=1.3 ! filesink location=/dev/stdout)
  report videobalance "$t_gst"
else
  echo "videobalance       not measured (install gstreamer1.0-tools gstreamer1.0-plugins-base" \
    "gstreamer1.0-plugins-good)"
fi

echo
verdict() { if (($(calc "$1"))); then echo "met"; else echo "NOT met"; fi; }
ratio=$(calc "$t_fx / $t_cat")
printf 'tonavex / cat time:          %5.2fx  (goal <= 3x: %s)\n' "$ratio" "$(verdict "$ratio <= 3")"
if [[ -n "$t_ff" ]]; then
  ratio=$(calc "$t_ff / $t_fx")
  printf 'tonavex / ffmpeg eq fps:     %5.2fx  (goal >= 2x: %s)\n' "$ratio" "$(verdict "$ratio >= 2")"
fi
if [[ -n "$t_gst" ]]; then
  ratio=$(calc "$t_gst / $t_fx")
  printf 'tonavex / videobalance fps:  %5.2fx  (goal >= 3x: %s)\n' "$ratio" "$(verdict "$ratio >= 3")"
fi
