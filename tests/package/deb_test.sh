#!/usr/bin/env bash
# Makes the Debian packages of this build and checks them as a packager would: exactly the packages
# the build declares, each lintian-clean, no path of the build or source tree in any file. Then
# unpacks them into a temporary root as dpkg would install them and runs the unpacked command on a
# test clip: it must load the module it was installed with, from the module's private folder, and
# give the bytes the build tree's command gives; without that module it must find none. The
# packaged element must load the packaged module, and the headers compile through the installed
# pkg-config file.
#   deb_test.sh <cpack> <build dir> <source dir> <tonavex of the build tree> <c++ compiler> <work dir>
#               <package names, separated by ;> [<sanitizers of the build>] [<build type>]
# A sanitizer build's packages are made and run, but not held to lintian and the tree-path check:
# its runtime keeps source paths and its binaries are not for distribution. An optimised build's
# programs and libraries must carry the hardening lintian looks for (checked string functions,
# read-only relocations bound at load).
set -euo pipefail
cpack=$1 build=$2 source=$3 built=$4 cxx=$5 work=$6 sanitized=${8:-} config=${9:-}
IFS=';' read -r -a expected <<<"$7"

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }

# One package per declared component, named as declared.
made=()
for deb in "$work"/out/*.deb; do made+=("$(dpkg-deb --field "$deb" Package)"); done
[[ "$(printf '%s\n' "${made[@]}" | sort)" == "$(printf '%s\n' "${expected[@]}" | sort)" ]] ||
  fail "packages made: ${made[*]}; declared: ${expected[*]}"

# lintian: no error and no warning, on every package.
if [[ -z "$sanitized" ]] && command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$work"/out/*.deb \
    >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian"; }
  if [[ "$config" =~ ^(Release|RelWithDebInfo|MinSizeRel)$ ]]; then
    lintian --display-info --tags hardening-no-fortify-functions,hardening-no-relro,hardening-no-bindnow \
      "$work"/out/*.deb >"$work/hardening.log" 2>&1 || true
    ! grep -q "hardening-no-" "$work/hardening.log" || { cat "$work/hardening.log" >&2; fail "hardening"; }
  fi
fi

root=$work/root
for deb in "$work"/out/*.deb; do dpkg-deb -x "$deb" "$root"; done
[[ -n "$sanitized" ]] || ! grep -rlF -e "$build" -e "$source" "$root" >"$work/with-paths.txt" ||
  fail "build or source tree paths in: $(sed "s|^$root||" "$work/with-paths.txt" | tr '\n' ' ')"

exe=$root/usr/bin/tonavex
module=$(find "$root/usr/lib" -name libtonavex.so)
[[ "$module" == "$root"/usr/lib/*/tonavex/libtonavex.so ]] || fail "the module is not in its private folder: $module"
pc=$(find "$root/usr/lib" -path '*/pkgconfig/tonavex.pc')
for f in "$exe" "$root/usr/include/tonavex/tonavex.h" "$root/usr/share/man/man1/tonavex.1.gz" "$pc"; do
  [[ -f "$f" ]] || fail "not in the packages: ${f#"$root"}"
done
[[ "$(PKG_CONFIG_PATH=${pc%/*} pkg-config --variable=module tonavex)" -ef "$module" ]] ||
  fail "tonavex.pc names another module: $(PKG_CONFIG_PATH=${pc%/*} pkg-config --variable=module tonavex)"
! ldd "$exe" | grep -q "not found" || fail "unresolved libraries: $(ldd "$exe")"

cd "$work"
export TONAVEX_REGISTRY_DIR=$work/registry
unset TONAVEX_KERNEL
"$exe" testpattern clip.y4m --size 64x32 --frames 8
LD_DEBUG=files "$exe" process clip.y4m installed.y4m --intensity 30 --variation -10 2>process.log ||
  { cat process.log >&2; fail "the installed command could not process the clip"; }
grep -q "file=$root/usr/lib/[^/]*/tonavex/libtonavex.so .*dynamically loaded" process.log ||
  fail "the installed command did not load the installed module: $(grep libtonavex process.log || true)"
TONAVEX_REGISTRY_DIR=$work/registry-built "$built" process clip.y4m built.y4m --intensity 30 --variation -10 -q
cmp -s installed.y4m built.y4m || fail "the installed command gives other bytes than the build tree's"
! cmp -s installed.y4m clip.y4m || fail "the clip went through unchanged"

# The packaged element, in a pipeline, loads the packaged module (a sanitizer build's plugin cannot
# load into gst-launch-1.0).
plugins=("$root"/usr/lib/*/gstreamer-1.0/libgsttonavex.so)
if [[ -f "${plugins[0]}" ]] && command -v gst-launch-1.0 >/dev/null && [[ ! "$(ldd "${plugins[0]}")" =~ lib(a|t|ub)san ]]; then
  GST_PLUGIN_PATH=${plugins[0]%/*} GST_REGISTRY=$work/gst-registry.bin GST_DEBUG=tonavex:4 GST_DEBUG_NO_COLOR=1 \
    gst-launch-1.0 -q videotestsrc num-buffers=2 ! video/x-raw,format=YUY2,width=64,height=32 ! tonavex \
    ! fakesink 2>gst.log || { cat gst.log >&2; fail "the installed element could not run a pipeline"; }
  grep -q "module $root/usr/lib/[^/]*/tonavex/libtonavex.so" gst.log ||
    fail "the installed element did not load the installed module: $(grep -o 'module [^,]*' gst.log || true)"
fi

# The packaged frei0r filter, inside ffmpeg, loads the packaged module.
frei0r=$(compgen -G "$root/usr/lib/frei0r-1/tonavex.so" || true)
if [[ -n "$frei0r" ]] && command -v ffmpeg >/dev/null && ffmpeg -hide_banner -filters 2>/dev/null | grep -q " frei0r " &&
   [[ ! "$(ldd "$frei0r")" =~ lib(a|t|ub)san ]]; then
  FREI0R_PATH=${frei0r%/*} LD_DEBUG=files ffmpeg -nostdin -hide_banner -loglevel error -f lavfi \
    -i testsrc=size=64x32:rate=5:duration=0.4 -vf format=rgba,frei0r=filter_name=tonavex -f null - 2>frei0r.log ||
    { cat frei0r.log >&2; fail "the installed frei0r filter could not run in ffmpeg"; }
  grep -q "file=$root/usr/lib/[^/]*/tonavex/libtonavex.so .*dynamically loaded" frei0r.log ||
    fail "the installed frei0r filter did not load the installed module: $(grep libtonavex frei0r.log || true)"
fi

echo '#include <tonavex/tonavex.h>
int main() { return 0; }' >header.cpp
# shellcheck disable=SC2046  # the flags are words
"$cxx" -std=c++20 -fsyntax-only $(PKG_CONFIG_PATH=${pc%/*} pkg-config --cflags tonavex) header.cpp ||
  fail "the installed headers do not compile"

# Without its module the installed command loads no other one (the build tree's least of all).
rm "$module"
status=0
"$exe" register >register.log 2>&1 || status=$?
((status == 4)) && grep -q "cannot find libtonavex.so" register.log ||
  fail "without its module the installed command gave status $status: $(cat register.log)"
echo "packages ${made[*]}: lintian-clean, unpacked, the command processed a clip with the packaged module"
