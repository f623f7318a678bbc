#!/usr/bin/env bash
# The MLT filter as cmake --install lays it out (components module and mlt) under a temporary
# prefix: melt finds its description in the data folder and the filter finds the installed module
# from its own file; without that module it says so, and the pictures pass unchanged.
#   mlt_install_test.sh <build dir> <module dir> <MLT module dir> <MLT data dir> <MLT's own module folder>
# The folders but the last are relative to the prefix.
set -euo pipefail
build=$1 moduledir=$2 mltdir=$3 mltdata=$4 system_modules=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
for program in melt ffmpeg; do
  command -v $program >/dev/null || { echo "SKIP: $program is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
for component in module mlt; do
  cmake --install "$build" --prefix "$prefix" --component $component >/dev/null
done
[[ -f $prefix/$mltdir/libmlttonavex.so ]] || fail "no $mltdir/libmlttonavex.so"
[[ -f $prefix/$mltdata/tonavex/filter_tonavex.yml ]] || fail "no $mltdata/tonavex/filter_tonavex.yml"
[[ -f $prefix/$moduledir/libtonavex.so ]] || fail "no $moduledir/libtonavex.so"

# MLT's own modules beside the installed filter, and the installed data folder.
mkdir "$work/repository" "$work/settings"
for module in "$system_modules"/libmlt*.so; do
  [[ ${module##*/} == libmlttonavex.so ]] || ln -s "$module" "$work/repository/"
done
ln -s "$prefix/$mltdir/libmlttonavex.so" "$work/repository/"
export MLT_REPOSITORY=$work/repository MLT_DATA=$prefix/$mltdata TONAVEX_REGISTRY_DIR=$work/settings
cd "$work"
printf '%s\n' description=test frame_rate_num=25 frame_rate_den=1 width=64 height=48 progressive=1 \
  sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=4 display_aspect_den=3 colorspace=601 >profile

ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -pix_fmt yuv422p clip.y4m
timeout -k 5 120 melt -query filter=tonavex </dev/null 2>/dev/null | grep -qx 'identifier: tonavex' || fail "melt -query filter=tonavex shows no filter"
render() {
  timeout -k 5 120 melt -profile profile avformat:clip.y4m "$@" -consumer avformat:out.yuy2 f=rawvideo \
    vcodec=rawvideo pix_fmt=yuyv422 an=1 real_time=-1 terminate_on_pause=1 </dev/null >melt.txt 2>&1 ||
    fail "melt $*: $(tail -3 melt.txt)"
  md5sum <out.yuy2
}
plain=$(render)
filtered=$(render -filter tonavex intensity=40)
[[ "$filtered" != "$plain" ]] || fail "the installed filter left the pictures as they were"
rm "$prefix/$moduledir/libtonavex.so"
without=$(render -filter tonavex intensity=40)
grep -q 'no libtonavex.so where this plugin is installed' melt.txt || fail "no message for the missing module: $(cat melt.txt)"
[[ "$without" == "$plain" ]] || fail "without its module the filter changed the pictures"
echo "the installed MLT filter works"
