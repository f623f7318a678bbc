#!/usr/bin/env bash
# A picture of the settings page in the system's property frame, taken under Wine on the virtual
# X server and kept as <out.png> (a build artefact; the README shows a copy).
#   page_shot.sh <wine-run.sh> <prefix> <bin dir> <work dir> <out.png>
set -euo pipefail
wine_run=$1 prefix=$2 bin=$3 work=$4 png=$5
win() { "$wine_run" "$prefix" "$@"; }
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

rm -rf "$work"
mkdir -p "$work"
cp "$bin/Tonavex.dll" "$bin/TonavexPage.dll" "$bin/tonavex_wine_page_shot.exe" "$work/"
win regsvr32 /s "$(windows_path "$work/Tonavex.dll")"
win regsvr32 /s "$(windows_path "$work/TonavexPage.dll")"
status=0
win "$work/tonavex_wine_page_shot.exe" "$(windows_path "$work/frame.bmp")" || status=$?
win regsvr32 /u /s "$(windows_path "$work/TonavexPage.dll")" || true
win regsvr32 /u /s "$(windows_path "$work/Tonavex.dll")" || true
if ((status)); then
  echo "FAIL: the frame could not be shown or pictured ($status)" >&2
  exit 1
fi
ffmpeg -loglevel error -y -i "$work/frame.bmp" "$png"
# Not a blank picture: the frame has many colours (text, trackbars, the curve).
colours=$(ffmpeg -loglevel error -i "$png" -f rawvideo -pix_fmt rgb24 - | od -An -v -tx1 -w3 | sort -u | wc -l)
echo "picture: $png, $colours colours"
if ((colours < 4)); then
  echo "FAIL: the picture is blank" >&2
  exit 1
fi
