#!/usr/bin/env bash
# End-to-end throughput of `tonavex process`: on a 1080p raw YUY2 clip beside the I/O floor (cat of
# the same file) and, where installed, ffmpeg's eq filter and GStreamer's videobalance doing a
# comparable contrast change; and in a YUV4MPEG2 pipeline between two ffmpeg processes beside the
# same pipeline without it and with cat in its place. Run on demand; not part of the test suite.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bench/e2e_throughput.sh [options]

Generates a 1920x1080 raw YUY2 clip (ffmpeg's testsrc when ffmpeg is installed, else the host's own
test pattern) and times, each writing to /dev/null:
  cat                      the I/O floor
  tonavex --threads 1      the effect through libtonavex.so (Intensity 20), one effect object
  tonavex                  the same with the default number of effect objects (frame-parallel)
  ffmpeg eq                ffmpeg -threads 1 ... -vf eq=contrast=1.3 (when ffmpeg is installed)
  videobalance             gst-launch-1.0 ... videobalance contrast=1.3 (when GStreamer is installed:
                           Debian packages gstreamer1.0-tools, gstreamer1.0-plugins-base and
                           gstreamer1.0-plugins-good)
and, with ffmpeg, on the same pictures as a 4:2:2 YUV4MPEG2 file:
  pipe                     ffmpeg -i in.y4m -f yuv4mpegpipe - | ffmpeg -f yuv4mpegpipe -i - -f null -
  pipe + cat               the same with cat between the two
  pipe + tonavex           the same with tonavex process between the two
The runs are interleaved (A B C A B C ...), so that a change of the machine's load falls on every
command alike. Each line gives the median time, the spread (slowest minus fastest run, as a per cent
of the median) and the frame rate; the ratios at the end are of medians, against the goals:
  tonavex (frame-parallel) <= 1.5x the time of cat, the tonavex pipeline <= 1.25x the pipeline
  without it, tonavex --threads 1 >= 2x the frame rate of ffmpeg eq and >= 3x that of videobalance.

Options:
  -n, --frames N     frames in the clip (default 300)
  -r, --repeat N     runs of each command (default 5)
  -b, --build DIR    build tree with tonavex and libtonavex.so (default build/linux-release, built
                     when missing with the linux-release preset)
  -k, --keep DIR     keep the clips in DIR instead of a temporary directory
  -p, --pin CPUS     run every command under taskset -c CPUS (e.g. 2-5)
  -h, --help         this text
EOF
}

cd "$(dirname "$0")/.."
root=$(pwd)
frames=300
repeat=5
build=$root/build/linux-release
keep=""
pin=""
while (($#)); do
  case "$1" in
    -n|--frames) frames=$2; shift 2 ;;
    -r|--repeat) repeat=$2; shift 2 ;;
    -b|--build) build=$(realpath "$2"); shift 2 ;;
    -k|--keep) keep=$2; shift 2 ;;
    -p|--pin) pin=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

width=1920
height=1080
frame_bytes=$((width * height * 2))

tonavex=$build/tools/tonavex/tonavex
if [[ ! -x "$tonavex" && "$build" == "$root/build/linux-release" ]]; then
  echo "building the host and the module (linux-release preset)" >&2
  cmake --preset linux-release >/dev/null
  cmake --build --preset linux-release -j 4 --target tonavex_cli tonavex >&2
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

have_ffmpeg=0
if command -v ffmpeg >/dev/null; then have_ffmpeg=1; fi
if [[ ! -s "$clip" || $(stat -c %s "$clip") -ne $((frame_bytes * frames)) ]]; then
  if ((have_ffmpeg)); then
    echo "generating $frames frames with ffmpeg testsrc" >&2
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=${width}x${height}:rate=30" -frames:v "$frames" \
      -pix_fmt yuyv422 -f rawvideo "$clip"
  else
    # Without ffmpeg the clip is the host's YUV4MPEG2 test pattern, and only cat and tonavex are
    # timed on it.
    echo "generating $frames frames with tonavex testpattern" >&2
    clip=$work/in.y4m
    "$tonavex" testpattern "$clip" --size "${width}x${height}" --frames "$frames"
  fi
fi
y4m=$work/pipe.y4m
if ((have_ffmpeg)) && [[ "$clip" == *.yuv && ! -s "$y4m" ]]; then
  ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuyv422 -s "${width}x${height}" -r 30 -i "$clip" \
    -pix_fmt yuv422p -f yuv4mpegpipe "$y4m"
fi
bytes=$(stat -c %s "$clip")

if [[ "$clip" == *.yuv ]]; then
  tonavex_args=(process --size "${width}x${height}" --format yuy2 --intensity 20 -q "$clip" -)
else
  tonavex_args=(process --intensity 20 -q "$clip" -)
fi
run_prefix=()
if [[ -n "$pin" ]]; then run_prefix=(taskset -c "$pin"); fi

# The commands, by label; each is one string for bash -c, writing to /dev/null.
labels=()
commands=()
add() {
  labels+=("$1")
  commands+=("$2")
}
q() { printf '%q ' "$@"; }
add "cat" "$(q cat "$clip")"
add "tonavex --threads 1" "$(q "$tonavex" "${tonavex_args[@]}" --threads 1)"
add "tonavex" "$(q "$tonavex" "${tonavex_args[@]}")"
if ((have_ffmpeg)) && [[ "$clip" == *.yuv ]]; then
  add "ffmpeg eq" "$(q ffmpeg -nostdin -loglevel error -threads 1 -f rawvideo -pix_fmt yuyv422 \
    -s "${width}x${height}" -i "$clip" -vf eq=contrast=1.3 -f rawvideo -pix_fmt yuyv422 -)"
fi
if command -v gst-launch-1.0 >/dev/null && [[ "$clip" == *.yuv ]]; then
  add "videobalance" "$(q gst-launch-1.0 -q filesrc location="$clip" blocksize=$frame_bytes \
    ! rawvideoparse width=$width height=$height format=yuy2 framerate=30/1 \
    ! videobalance contrast=1.3 ! filesink location=/dev/stdout)"
fi
if [[ -s "$y4m" ]]; then
  from="$(q ffmpeg -nostdin -loglevel error -i "$y4m" -f yuv4mpegpipe -)"
  to="$(q ffmpeg -nostdin -loglevel error -f yuv4mpegpipe -i - -f null -)"
  add "pipe" "$from | $to"
  add "pipe + cat" "$from | cat | $to"
  add "pipe + tonavex" "$from | $(q "$tonavex" process --intensity 20 -q) | $to"
fi

# Read once so that every command starts from the page cache.
warm=("$clip")
if [[ -s "$y4m" ]]; then warm+=("$y4m"); fi
cat "${warm[@]}" >/dev/null

declare -A times
for ((r = 0; r < repeat; r++)); do
  for i in "${!labels[@]}"; do
    start=$(date +%s.%N)
    if ! "${run_prefix[@]}" bash -o pipefail -c "${commands[$i]}" >/dev/null; then
      echo "failed: ${labels[$i]}" >&2
      exit 1
    fi
    end=$(date +%s.%N)
    times[$i]+="$(awk "BEGIN { print $end - $start }") "
  done
done

# median, spread (per cent of the median) of a list of numbers
stats() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.4f %.1f\n", m, 100 * (v[NR] - v[1]) / m }'; }

printf 'clip: %d frames %dx%d YUY2, %d MB; %d interleaved runs of each command%s\n' "$frames" "$width" "$height" \
  $((bytes / 1000000)) "$repeat" "${pin:+, pinned to CPUs $pin}"
printf '%-22s %10s %8s %10s\n' "" "median s" "spread" "fps"
declare -A median
for i in "${!labels[@]}"; do
  read -r m s < <(stats "${times[$i]}")
  median[${labels[$i]}]=$m
  printf '%-22s %10.3f %7.1f%% %10.1f\n' "${labels[$i]}" "$m" "$s" "$(awk "BEGIN { print $frames / $m }")"
done

echo
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "met"; else echo "NOT met"; fi; }
r=$(ratio "${median[tonavex]}" "${median[cat]}")
printf 'tonavex / cat time:                 %5sx  (goal <= 1.5x: %s)\n' "$r" "$(verdict "$r <= 1.5")"
r=$(ratio "${median[tonavex --threads 1]}" "${median[cat]}")
printf 'tonavex --threads 1 / cat time:     %5sx\n' "$r"
if [[ -n "${median[pipe]:-}" ]]; then
  r=$(ratio "${median[pipe + tonavex]}" "${median[pipe]}")
  printf 'pipe + tonavex / pipe time:         %5sx  (goal <= 1.25x: %s)\n' "$r" "$(verdict "$r <= 1.25")"
  r=$(ratio "${median[pipe + cat]}" "${median[pipe]}")
  printf 'pipe + cat / pipe time:             %5sx\n' "$r"
fi
if [[ -n "${median[ffmpeg eq]:-}" ]]; then
  r=$(ratio "${median[ffmpeg eq]}" "${median[tonavex --threads 1]}")
  printf 'tonavex --threads 1 / ffmpeg eq fps: %5sx  (goal >= 2x: %s)\n' "$r" "$(verdict "$r >= 2")"
fi
if [[ -n "${median[videobalance]:-}" ]]; then
  r=$(ratio "${median[videobalance]}" "${median[tonavex --threads 1]}")
  printf 'tonavex --threads 1 / videobalance fps: %5sx  (goal >= 3x: %s)\n' "$r" "$(verdict "$r >= 3")"
fi
