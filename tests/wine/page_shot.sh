#!/usr/bin/env bash
# The sample host with --settings opens the settings page in the system's property frame under
# Wine on the virtual X server; a second program takes a picture of the frame, kept as <out.png>
# (a build artefact; the README shows a copy), reads the page's trackbars in the frame (they show
# the host's settings) and presses OK. The host then processes its input, and its bytes equal
# those of `tonavex process` with the same settings.
#   page_shot.sh <wine-run.sh> <prefix> <bin dir> <kit bin dir> <tonavex> <work dir> <out.png>
set -euo pipefail
wine_run=$1 prefix=$2 bin=$3 kit=$4 tonavex=$5 work=$6 png=$7
win() { "$wine_run" "$prefix" "$@"; }
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

rm -rf "$work"
mkdir -p "$work/store"
cp "$kit/Tonavex.dll" "$kit/TonavexPage.dll" "$kit/tonavex_host.exe" "$bin/tonavex_wine_page_shot.exe" "$work/"
win regsvr32 /s "$(windows_path "$work/Tonavex.dll")"
win regsvr32 /s "$(windows_path "$work/TonavexPage.dll")"

head -c $((64 * 8 * 2 * 2)) /dev/urandom >"$work/in.yuy2"
settings=(--scale 60 --intensity 40 --variation -12)
host_status=0
win "$work/tonavex_host.exe" "$(windows_path "$work/in.yuy2")" "$(windows_path "$work/windows.yuy2")" 64x8 \
  "${settings[@]}" --settings &
host=$!
shot_status=0
win "$work/tonavex_wine_page_shot.exe" Tonavex "$(windows_path "$work/frame.bmp")" >"$work/shot.txt" ||
  shot_status=$?
wait $host || host_status=$?

win regsvr32 /u /s "$(windows_path "$work/TonavexPage.dll")" || true
win regsvr32 /u /s "$(windows_path "$work/Tonavex.dll")" || true
if ((shot_status)); then
  echo "FAIL: the frame could not be found or pictured ($shot_status)" >&2
  exit 1
fi
if ((host_status)); then
  echo "FAIL: tonavex_host --settings exited with $host_status" >&2
  exit 1
fi
# Scale, Intensity and Variation, as the settings gave them.
shown=$(tr -d '\r' <"$work/shot.txt" | sed -n 's/^trackbar\t//p' | paste -sd' ')
given="${settings[1]} ${settings[3]} ${settings[5]}"
if [[ "$shown" != "$given" ]]; then
  echo "FAIL: the frame's trackbars show '$shown', not the host's settings '$given' (no page in the frame?)" >&2
  exit 1
fi
"$tonavex" process -q --registry "$work/store" --size 64x8 "${settings[@]}" "$work/in.yuy2" "$work/linux.yuy2"
cmp "$work/linux.yuy2" "$work/windows.yuy2" || { echo "FAIL: different bytes after the settings page" >&2; exit 1; }

ffmpeg -loglevel error -y -i "$work/frame.bmp" "$png"
# Not a blank picture: the frame has many colours (text, trackbars, the curve).
colours=$(ffmpeg -loglevel error -i "$png" -f rawvideo -pix_fmt rgb24 - | od -An -v -tx1 -w3 | sort -u | wc -l)
echo "picture: $png, $colours colours; the host's bytes equal tonavex process's"
if ((colours < 4)); then
  echo "FAIL: the picture is blank" >&2
  exit 1
fi
