#!/usr/bin/env bash
# End-to-end throughput of `tonavex process`: on a 1080p raw YUY2 clip beside the read floor (dd
# and cat of the same file) and, where installed, ffmpeg's eq filter and GStreamer's videobalance
# doing a comparable contrast change; on the same pictures as YUV4MPEG2 4:2:0 and 4:2:2 against the
# raw run; in a YUV4MPEG2 pipeline between two ffmpeg processes beside the same pipeline without it
# and with cat in its place; and at other picture sizes, one effect and the default, with the peak
# memory of every run. Run on demand; not part of the test suite.
set -euo pipefail

usage() {
  cat <<'EOF2'
Usage: bench/e2e_throughput.sh [options]

Generates a 1920x1080 raw YUY2 clip (ffmpeg's testsrc when ffmpeg is installed, else the host's own
test pattern) and times, each writing to /dev/null:
  dd bs=4M                 the read floor: one read of the cached file into one buffer
  cat                      the same through cat
  tonavex --threads 1      the effect through libtonavex.so (Intensity 20), one effect object
  tonavex                  the same with the default number of effect objects (frame-parallel)
  ffmpeg eq                ffmpeg -threads 1 ... -vf eq=contrast=1.3 (when ffmpeg is installed)
  videobalance             gst-launch-1.0 ... videobalance contrast=1.3 (when GStreamer is installed:
                           Debian packages gstreamer1.0-tools, gstreamer1.0-plugins-base and
                           gstreamer1.0-plugins-good)
and, with ffmpeg, on the same pictures as YUV4MPEG2 files:
  tonavex y4m 4:2:0        tonavex process on the 4:2:0 file (default effect count)
  tonavex y4m 4:2:2        the same on the 4:2:2 file
  pipe                     ffmpeg -i in.y4m -f yuv4mpegpipe - | ffmpeg -f yuv4mpegpipe -i - -f null -
  pipe + cat               the same with cat between the two
  pipe + tonavex           the same with tonavex process between the two
With --sizes, each further size gets a raw clip of about the same bytes and its own rows: dd,
tonavex --threads 1 and tonavex (default), raw and, with ffmpeg, YUV4MPEG2 4:2:0.
The runs are interleaved (A B C A B C ...), so that a change of the machine's load falls on every
command alike. Each line gives the median time, the spread (slowest minus fastest run, as a per cent
of the median), the frame rate and the peak resident memory of the run (the largest process of a
pipeline); the ratios at the end are of medians, against the goals:
  tonavex (default) <= 1.5x the time of dd; YUV4MPEG2 4:2:0 <= 1.2x and 4:2:2 <= 1.1x the raw run;
  at every size the default no slower than one effect and its memory, less that of the program
  itself (a run on a 16x16 clip), within 256 MiB; the tonavex pipeline <= 1.25x the pipeline
  without it; tonavex --threads 1 >= 2x the frame rate of ffmpeg eq and >= 3x that of videobalance.

Options:
  -n, --frames N     frames in the 1080p clip (default 300)
  -r, --repeat N     runs of each command (default 5)
  -s, --sizes LIST   further picture sizes, comma-separated WxH or 720p, 4k, 8k (default none)
  -b, --build DIR    build tree with tonavex and libtonavex.so (default build/linux-release, built
                     when missing with the linux-release preset)
  -k, --keep DIR     keep the clips in DIR instead of a temporary directory
  -p, --pin CPUS     run every command under taskset -c CPUS (e.g. 2-5)
  -h, --help         this text
EOF2
}

cd "$(dirname "$0")/.."
root=$(pwd)
frames=300
repeat=5
build=$root/build/linux-release
keep=""
pin=""
sizes=""
while (($#)); do
  case "$1" in
    -n|--frames) frames=$2; shift 2 ;;
    -r|--repeat) repeat=$2; shift 2 ;;
    -s|--sizes) sizes=$2; shift 2 ;;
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
if [[ ! -x /usr/bin/time ]]; then
  echo "the peak memory is measured with GNU time (/usr/bin/time, Debian package time)" >&2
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

# raw_clip FILE WxH FRAMES: a raw YUY2 clip of testsrc pictures (kept when it has the right size).
raw_clip() {
  local bytes=$(($(cut -dx -f1 <<<"$2") * $(cut -dx -f2 <<<"$2") * 2 * $3))
  if [[ -s "$1" && $(stat -c %s "$1") -eq $bytes ]]; then return; fi
  echo "generating $3 frames of $2 with ffmpeg testsrc" >&2
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=$2:rate=30" -frames:v "$3" -pix_fmt yuyv422 \
    -f rawvideo "$1"
}
# y4m_clip RAW WxH PIX_FMT FILE: the same pictures as a YUV4MPEG2 file.
y4m_clip() {
  if [[ -s "$4" ]]; then return; fi
  ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuyv422 -s "$2" -r 30 -i "$1" -pix_fmt "$3" \
    -f yuv4mpegpipe "$4"
}

if ((have_ffmpeg)); then
  raw_clip "$clip" "${width}x${height}" "$frames"
  y4m=$work/pipe.y4m
  y420=$work/in420.y4m
  y4m_clip "$clip" "${width}x${height}" yuv422p "$y4m"
  y4m_clip "$clip" "${width}x${height}" yuv420p "$y420"
else
  # Without ffmpeg the clip is the host's YUV4MPEG2 test pattern, and only dd, cat and tonavex are
  # timed on it.
  echo "generating $frames frames with tonavex testpattern" >&2
  clip=$work/in.y4m
  "$tonavex" testpattern "$clip" --size "${width}x${height}" --frames "$frames"
  y4m=""
  y420=""
fi
bytes=$(stat -c %s "$clip")

if [[ "$clip" == *.yuv ]]; then
  tonavex_args=(process --size "${width}x${height}" --format yuy2 --intensity 20 -q "$clip" -)
else
  tonavex_args=(process --intensity 20 -q "$clip" -)
fi
run_prefix=()
if [[ -n "$pin" ]]; then run_prefix=(taskset -c "$pin"); fi

# The commands, by label; each is one string for bash -c, writing to /dev/null, with the frames it
# processes (for the frame rate).
labels=()
commands=()
counts=()
add() {
  labels+=("$1")
  commands+=("$2")
  counts+=("${3:-$frames}")
}
q() { printf '%q ' "$@"; }
add "dd" "$(q dd if="$clip" bs=4M status=none)"
add "cat" "$(q cat "$clip")"
add "tonavex --threads 1" "$(q "$tonavex" "${tonavex_args[@]}" --threads 1)"
add "tonavex" "$(q "$tonavex" "${tonavex_args[@]}")"
if [[ -n "$y420" ]]; then
  add "tonavex y4m 4:2:0" "$(q "$tonavex" process --intensity 20 -q "$y420" -)"
  add "tonavex y4m 4:2:2" "$(q "$tonavex" process --intensity 20 -q "$y4m" -)"
fi
if ((have_ffmpeg)) && [[ "$clip" == *.yuv ]]; then
  add "ffmpeg eq" "$(q ffmpeg -nostdin -loglevel error -threads 1 -f rawvideo -pix_fmt yuyv422 \
    -s "${width}x${height}" -i "$clip" -vf eq=contrast=1.3 -f rawvideo -pix_fmt yuyv422 -)"
fi
if command -v gst-launch-1.0 >/dev/null && [[ "$clip" == *.yuv ]]; then
  add "videobalance" "$(q gst-launch-1.0 -q filesrc location="$clip" blocksize=$frame_bytes \
    ! rawvideoparse width=$width height=$height format=yuy2 framerate=30/1 \
    ! videobalance contrast=1.3 ! filesink location=/dev/stdout)"
fi
if [[ -n "$y4m" ]]; then
  from="$(q ffmpeg -nostdin -loglevel error -i "$y4m" -f yuv4mpegpipe -)"
  to="$(q ffmpeg -nostdin -loglevel error -f yuv4mpegpipe -i - -f null -)"
  add "pipe" "$from | $to"
  add "pipe + cat" "$from | cat | $to"
  add "pipe + tonavex" "$from | $(q "$tonavex" process --intensity 20 -q) | $to"
fi

# Further sizes: about the bytes of the 1080p clip each, at least 8 frames.
size_labels=()
if [[ -n "$sizes" ]]; then
  if ((!have_ffmpeg)); then
    echo "--sizes needs ffmpeg for its clips" >&2
    exit 1
  fi
  IFS=, read -ra size_list <<<"$sizes"
  for size in "${size_list[@]}"; do
    case "$size" in
      720p) size=1280x720 ;;
      1080p) size=1920x1080 ;;
      4k|4K) size=3840x2160 ;;
      8k|8K) size=7680x4320 ;;
    esac
    w=$(cut -dx -f1 <<<"$size")
    h=$(cut -dx -f2 <<<"$size")
    n=$((frame_bytes * frames / (w * h * 2)))
    ((n >= 8)) || n=8
    raw=$work/in_$size.yuv
    raw_clip "$raw" "$size" "$n"
    y4m_clip "$raw" "$size" yuv420p "$work/in420_$size.y4m"
    size_labels+=("$size")
    add "$size dd" "$(q dd if="$raw" bs=4M status=none)" "$n"
    add "$size raw --threads 1" "$(q "$tonavex" process --size "$size" --intensity 20 -q --threads 1 "$raw" -)" "$n"
    add "$size raw" "$(q "$tonavex" process --size "$size" --intensity 20 -q "$raw" -)" "$n"
    add "$size 4:2:0 --threads 1" "$(q "$tonavex" process --intensity 20 -q --threads 1 "$work/in420_$size.y4m" -)" "$n"
    add "$size 4:2:0" "$(q "$tonavex" process --intensity 20 -q "$work/in420_$size.y4m" -)" "$n"
  done
fi

# The program's own memory: a run on one 16x16 frame.
"$tonavex" testpattern "$work/tiny.y4m" --size 16x16 --frames 1
base_kib=$(/usr/bin/time -f %M "$tonavex" process --intensity 20 -q "$work/tiny.y4m" - 2>&1 >/dev/null | tail -1)

# Read once so that every command starts from the page cache.
cat "$work"/*.yuv "$work"/*.y4m >/dev/null

declare -A times
declare -A peak
for ((r = 0; r < repeat; r++)); do
  for i in "${!labels[@]}"; do
    start=$(date +%s.%N)
    if ! "${run_prefix[@]}" /usr/bin/time -f %M -o "$work/rss" bash -o pipefail -c "${commands[$i]}" >/dev/null; then
      echo "failed: ${labels[$i]}" >&2
      exit 1
    fi
    end=$(date +%s.%N)
    times[$i]+="$(awk "BEGIN { print $end - $start }") "
    kib=$(tail -1 "$work/rss")
    if ((kib > ${peak[$i]:-0})); then peak[$i]=$kib; fi
  done
done

# median, spread (per cent of the median) of a list of numbers
stats() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.4f %.1f\n", m, 100 * (v[NR] - v[1]) / m }'; }

printf 'clip: %d frames %dx%d YUY2, %d MB; %d interleaved runs of each command%s\n' "$frames" "$width" "$height" \
  $((bytes / 1000000)) "$repeat" "${pin:+, pinned to CPUs $pin}"
printf 'processor: %s, %s processors available\n' "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')" \
  "$(nproc)"
printf '%-28s %10s %8s %10s %10s\n' "" "median s" "spread" "fps" "peak MiB"
declare -A median
declare -A rss
for i in "${!labels[@]}"; do
  read -r m s < <(stats "${times[$i]}")
  median[${labels[$i]}]=$m
  rss[${labels[$i]}]=${peak[$i]}
  printf '%-28s %10.3f %7.1f%% %10.1f %10.1f\n' "${labels[$i]}" "$m" "$s" \
    "$(awk "BEGIN { print ${counts[$i]} / $m }")" "$(awk "BEGIN { print ${peak[$i]} / 1024 }")"
done
printf 'the program itself (one 16x16 frame): %.1f MiB\n' "$(awk "BEGIN { print $base_kib / 1024 }")"

echo
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "met"; else echo "NOT met"; fi; }
r=$(ratio "${median[tonavex]}" "${median[dd]}")
printf 'tonavex / dd time:                   %5sx  (goal <= 1.5x: %s)\n' "$r" "$(verdict "$r <= 1.5")"
r=$(ratio "${median[tonavex]}" "${median[cat]}")
printf 'tonavex / cat time:                  %5sx\n' "$r"
r=$(ratio "${median[tonavex --threads 1]}" "${median[dd]}")
printf 'tonavex --threads 1 / dd time:       %5sx\n' "$r"
if [[ -n "${median[tonavex y4m 4:2:0]:-}" ]]; then
  r=$(ratio "${median[tonavex y4m 4:2:0]}" "${median[tonavex]}")
  printf 'y4m 4:2:0 / raw time:                %5sx  (goal <= 1.2x: %s)\n' "$r" "$(verdict "$r <= 1.2")"
  r=$(ratio "${median[tonavex y4m 4:2:2]}" "${median[tonavex]}")
  printf 'y4m 4:2:2 / raw time:                %5sx  (goal <= 1.1x: %s)\n' "$r" "$(verdict "$r <= 1.1")"
fi
if [[ -n "${median[pipe]:-}" ]]; then
  r=$(ratio "${median[pipe + tonavex]}" "${median[pipe]}")
  printf 'pipe + tonavex / pipe time:          %5sx  (goal <= 1.25x: %s)\n' "$r" "$(verdict "$r <= 1.25")"
  r=$(ratio "${median[pipe + cat]}" "${median[pipe]}")
  printf 'pipe + cat / pipe time:              %5sx\n' "$r"
fi
if [[ -n "${median[ffmpeg eq]:-}" ]]; then
  r=$(ratio "${median[ffmpeg eq]}" "${median[tonavex --threads 1]}")
  printf 'tonavex --threads 1 / ffmpeg eq fps:  %5sx  (goal >= 2x: %s)\n' "$r" "$(verdict "$r >= 2")"
fi
if [[ -n "${median[videobalance]:-}" ]]; then
  r=$(ratio "${median[videobalance]}" "${median[tonavex --threads 1]}")
  printf 'tonavex --threads 1 / videobalance fps: %5sx  (goal >= 3x: %s)\n' "$r" "$(verdict "$r >= 3")"
fi
limit_kib=$((256 * 1024 + base_kib))
for size in "${size_labels[@]}"; do
  for kind in raw 4:2:0; do
    r=$(ratio "${median[$size $kind]}" "${median[$size dd]}")
    one=$(ratio "${median[$size $kind]}" "${median[$size $kind --threads 1]}")
    mem=${rss[$size $kind]}
    printf '%-10s %-5s / dd %5sx, / one effect %5sx (goal <= 1: %s), %6.1f MiB (goal <= 256 + the program: %s)\n' \
      "$size" "$kind" "$r" "$one" "$(verdict "$one <= 1")" "$(awk "BEGIN { print $mem / 1024 }")" \
      "$(verdict "$mem <= $limit_kib")"
  done
done
