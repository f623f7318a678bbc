#!/usr/bin/env bash
# The frei0r filter in the two other frei0r hosts: GStreamer's frei0r wrapper (frei0r-filter-tonavex)
# and MLT (frei0r.tonavex). In each, the filter switched on changes the pictures and switched off
# gives the host's pictures without it, byte for byte.
#   frei0r_hosts_test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir settings
export TONAVEX_REGISTRY_DIR=$work/settings FREI0R_PATH=$build/plugins/frei0r GST_REGISTRY=$work/gst-registry.bin
ran=0

if command -v gst-launch-1.0 >/dev/null && gst-inspect-1.0 frei0r-filter-tonavex >/dev/null 2>&1; then
  pipeline() {
    timeout -k 5 120 gst-launch-1.0 -q videotestsrc num-buffers=5 pattern=smpte ! video/x-raw,format=RGBA,width=64,height=48 \
      "$@" ! filesink location=out.rgba </dev/null >/dev/null || fail "gst-launch-1.0 with: $*"
    cat out.rgba
  }
  plain=$(pipeline | md5sum)
  on=$(pipeline ! frei0r-filter-tonavex intensity=0.9 scale=0.8 | md5sum)
  off=$(pipeline ! frei0r-filter-tonavex intensity=0.9 enabled=false | md5sum)
  [[ "$off" == "$plain" ]] || fail "GStreamer: switched off, the filter changed the pictures"
  [[ "$on" != "$plain" ]] || fail "GStreamer: switched on, the filter left the pictures as they were"
  ran=1
fi

if command -v melt >/dev/null && command -v ffmpeg >/dev/null; then
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -pix_fmt yuv422p clip.y4m
  render() {
    timeout -k 5 120 melt -quiet clip.y4m "$@" -consumer avformat:out.rgba f=rawvideo vcodec=rawvideo \
      pix_fmt=rgba an=1 real_time=-1 terminate_on_pause=1 </dev/null >/dev/null 2>&1 || fail "melt with: $*"
    cat out.rgba
  }
  plain=$(render | md5sum)
  on=$(render -filter frei0r.tonavex intensity=0.9 variation=0.3 | md5sum)
  off=$(render -filter frei0r.tonavex intensity=0.9 enabled=0 | md5sum)
  [[ "$off" == "$plain" ]] || fail "MLT: switched off, the filter changed the pictures"
  [[ "$on" != "$plain" ]] || fail "MLT: switched on, the filter left the pictures as they were"
  ran=1
fi

((ran)) || { echo "SKIP: neither GStreamer's frei0r wrapper nor melt is installed"; exit 77; }
echo "the frei0r filter works in GStreamer and MLT"
