#!/usr/bin/env bash
# Makes the Debian package of this build, unpacks it into a temporary root as dpkg would install
# it, and runs the unpacked command on a test clip: it must load the module it was installed with
# and give the bytes the build tree's command gives. The headers must compile through the
# installed pkg-config file.
#   deb_test.sh <cpack> <build dir> <tonavex of the build tree> <c++ compiler> <work dir> <plugin built: 0|1>
set -euo pipefail
cpack=$1 build=$2 built=$3 cxx=$4 work=$5 plugin=$6

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$work"/out/*.deb)
((${#debs[@]} == 1)) || fail "expected one package, got: ${debs[*]}"
deb=${debs[0]}
dpkg-deb --field "$deb" Depends | grep -q libc6 || fail "the package declares no dependencies"

root=$work/root
dpkg-deb -x "$deb" "$root"
exe=$root/usr/bin/tonavex
module=$(find "$root/usr/lib" -name libtonavex.so)
pc=$(find "$root/usr/lib" -path '*/pkgconfig/tonavex.pc')
for f in "$exe" "$module" "$pc" "$root/usr/include/tonavex/tonavex.h" "$root/usr/share/man/man1/tonavex.1.gz"; do
  [[ -f "$f" ]] || fail "not in the package: ${f#"$root"}"
done
if ((plugin)); then
  compgen -G "$root/usr/lib/*/gstreamer-1.0/*.so" >/dev/null || fail "the GStreamer element is not in the package"
fi
! ldd "$exe" | grep -q "not found" || fail "unresolved libraries: $(ldd "$exe")"
[[ $(zcat "$root/usr/share/man/man1/tonavex.1.gz") == ".TH TONAVEX 1 "* ]] || fail "the manual page has no title"

cd "$work"
export TONAVEX_REGISTRY_DIR=$work/registry
unset TONAVEX_KERNEL
"$exe" testpattern clip.y4m --size 64x32 --frames 8
LD_DEBUG=files "$exe" process clip.y4m installed.y4m --intensity 30 --variation -10 2>process.log ||
  { cat process.log >&2; fail "the installed command could not process the clip"; }
grep -q "file=$root/usr/.*libtonavex.so .*dynamically loaded" process.log ||
  fail "the installed command did not load the installed module: $(grep libtonavex process.log || true)"
TONAVEX_REGISTRY_DIR=$work/registry-built "$built" process clip.y4m built.y4m --intensity 30 --variation -10 -q
cmp -s installed.y4m built.y4m || fail "the installed command gives other bytes than the build tree's"
! cmp -s installed.y4m clip.y4m || fail "the clip went through unchanged"

# The packaged element, in a pipeline, loads the packaged module (a sanitizer build's plugin cannot
# load into gst-launch-1.0).
plugins=("$root"/usr/lib/*/gstreamer-1.0/libgsttonavex.so)
plugin_libs=$(ldd "${plugins[0]}" 2>/dev/null || true)
if ((plugin)) && command -v gst-launch-1.0 >/dev/null && [[ ! "$plugin_libs" =~ lib(a|t|ub)san ]]; then
  GST_PLUGIN_PATH=${plugins[0]%/*} GST_REGISTRY=$work/gst-registry.bin GST_DEBUG=tonavex:4 GST_DEBUG_NO_COLOR=1 \
    gst-launch-1.0 -q videotestsrc num-buffers=2 ! video/x-raw,format=YUY2,width=64,height=32 ! tonavex \
    ! fakesink 2>gst.log || { cat gst.log >&2; fail "the installed element could not run a pipeline"; }
  grep -q "module $root/usr/lib/.*libtonavex.so" gst.log ||
    fail "the installed element did not load the installed module: $(grep -o 'module [^,]*' gst.log || true)"
fi

echo '#include <tonavex/tonavex.h>
int main() { return 0; }' >header.cpp
# shellcheck disable=SC2046  # the flags are words
"$cxx" -std=c++20 -fsyntax-only $(PKG_CONFIG_PATH=${pc%/*} pkg-config --cflags tonavex) header.cpp ||
  fail "the installed headers do not compile"
echo "package ${deb##*/}: unpacked, its command processed a clip with $(realpath --relative-to="$root" "$module")"
