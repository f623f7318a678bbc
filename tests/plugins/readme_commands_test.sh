#!/usr/bin/env bash
# The plugin commands of the README, run as they are written there, on a generated clip with sound,
# with the build tree's folders in FREI0R_PATH and MLT_REPOSITORY as the README's export lines set
# them.
#   readme_commands_test.sh <README.md> <build dir>
set -euo pipefail
readme=$1
build=$(cd "$2" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
for program in ffmpeg ffprobe melt; do
  command -v $program >/dev/null || { echo "SKIP: $program is not installed"; exit 77; }
done

block=$(sed -n '/^<!-- plugin-commands/,/^<!-- end of plugin-commands/p' "$readme")
[[ -n "$block" ]] || fail "the README has no plugin-commands block"
grep -qx '    export FREI0R_PATH=$PWD/build/linux/plugins/frei0r' <<<"$block" || fail "no FREI0R_PATH line"
grep -qx '    export MLT_REPOSITORY=$PWD/build/linux/plugins/mlt/repository' <<<"$block" || fail "no MLT_REPOSITORY line"
mapfile -t commands < <(grep -E '^    (ffmpeg|melt) ' <<<"$block" | sed 's/^    //')
((${#commands[@]} == 2)) || fail "expected an ffmpeg and a melt line, found ${#commands[@]} commands"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir settings
export TONAVEX_REGISTRY_DIR=$work/settings FREI0R_PATH=$build/plugins/frei0r MLT_REPOSITORY=$build/plugins/mlt/repository
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac in.mp4

for command in "${commands[@]}"; do
  echo "+ $command"
  timeout -k 5 300 bash -c "$command" </dev/null >/dev/null 2>err.txt || fail "$command: $(tail -5 err.txt)"
done

streams() { ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of csv=p=0 "$1"; }
[[ -s out.mp4 ]] || fail "ffmpeg wrote no out.mp4"
got=$(streams out.mp4)
grep -qx 'video,50' <<<"$got" || fail "out.mp4 has not the 50 frames of in.mp4: $got"
grep -qE '^audio,[1-9]' <<<"$got" || fail "out.mp4 has no audio: $got"
[[ -s out-melt.mp4 ]] || fail "melt wrote no out-melt.mp4"
got=$(streams out-melt.mp4)
grep -qE '^video,[1-9]' <<<"$got" || fail "out-melt.mp4 has no video frames: $got"
# The effect changed the pictures: the same line with the filter switched off gives others.
plain_command=${commands[0]/filter_params=0.75/"filter_params='0.75|0.5|1|n'"}
plain_command=${plain_command/out.mp4/plain.mp4}
timeout -k 5 300 bash -c "$plain_command" </dev/null >/dev/null 2>err.txt || fail "$plain_command: $(tail -5 err.txt)"
first_frame() { ffmpeg -nostdin -loglevel error -i "$1" -an -frames:v 1 -f framemd5 - | tail -1 | awk '{ print $NF }'; }
[[ "$(first_frame plain.mp4)" != "$(first_frame out.mp4)" ]] || fail "out.mp4 shows the pictures unchanged"
echo "the README's plugin commands work"
