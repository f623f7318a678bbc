#!/usr/bin/env bash
# Installs the Debian packages of this build for real into a throwaway Debian root: mmdebstrap
# makes a minimal root of the machine's own release from the machine's own apt sources, apt inside
# it installs the packages and resolves their dependencies from the archive, the command runs a clip
# and finds its module, gst-inspect-1.0 finds the element, and apt removes the packages again, which
# must leave none of their files behind. Needs root (mmdebstrap's root mode); skipped (77) without.
#   install_test.sh <cpack> <build dir> <work dir> <package names, separated by ;>
set -euo pipefail
cpack=$1 build=$2 work=$3
IFS=';' read -r -a packages <<<"$4"

fail() { echo "FAIL: $*" >&2; exit 1; }
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: mmdebstrap's root mode needs root" >&2
  exit 77
fi
command -v mmdebstrap >/dev/null || { echo "skipped: no mmdebstrap" >&2; exit 77; }
rm -rf "$work"
mkdir -p "$work"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }

# The machine's release and its apt sources, as they are configured.
# shellcheck source=/dev/null
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n "$suite" ]] || fail "no VERSION_CODENAME in /etc/os-release"
sources=()
[[ -s /etc/apt/sources.list ]] && grep -q '^deb ' /etc/apt/sources.list && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] && sources+=("$f")
done
((${#sources[@]})) || fail "no apt sources configured"

# Runs inside mmdebstrap's customize hook, with the root's /proc and /dev mounted.
cat >"$work/inside.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
root=$1 work=$2
shift 2
packages=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }
mkdir -p "$root/tmp/debs"
cp "$work"/out/*.deb "$root/tmp/debs/"
debs=()
for deb in "$root"/tmp/debs/*.deb; do debs+=("${deb#"$root"}"); done
in_root apt-get install -y -q --no-install-recommends gstreamer1.0-tools "${debs[@]}" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log" >&2; fail "apt could not install the packages"; }
for p in "${packages[@]}"; do
  in_root dpkg-query -W -f='${Status}\n' "$p" | grep -q "install ok installed" || fail "$p is not installed"
  in_root dpkg -L "$p" >>"$work/files.txt"
done

in_root tonavex testpattern /tmp/clip.y4m --size 64x32 --frames 4
in_root tonavex process /tmp/clip.y4m /tmp/out.y4m --intensity 30 -q || fail "the installed command could not process"
! cmp -s "$root/tmp/clip.y4m" "$root/tmp/out.y4m" || fail "the clip went through unchanged"
in_root tonavex register >"$work/register.log" 2>&1 || { cat "$work/register.log" >&2; fail "tonavex register"; }
in_root gst-inspect-1.0 tonavex >"$work/inspect.log" 2>&1 || { cat "$work/inspect.log" >&2; fail "gst-inspect-1.0 tonavex"; }
grep -q "Long-name" "$work/inspect.log" || fail "gst-inspect-1.0 did not describe the element"

in_root apt-get purge -y -q "${packages[@]}" >"$work/apt-purge.log" 2>&1 ||
  { cat "$work/apt-purge.log" >&2; fail "apt could not remove the packages"; }
left=()
while IFS= read -r f; do
  [[ -n "$f" && ! -d "$root$f" && -e "$root$f" ]] && left+=("$f")
done <"$work/files.txt"
((${#left[@]} == 0)) || fail "left behind after removal: ${left[*]}"
for p in "${packages[@]}"; do
  ! in_root dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q installed || fail "$p is still installed"
done
# Every folder the packages made for themselves alone is gone too.
for dir in '/usr/lib/*/tonavex' /usr/share/doc/tonavex /usr/include/tonavex; do
  compgen -G "$root$dir" >/dev/null && fail "left behind after removal: $dir"
done
echo "installed, used and removed: ${packages[*]}"
EOF
chmod +x "$work/inside.sh"

mmdebstrap --variant=apt --mode=root --quiet \
  --customize-hook="\"$work/inside.sh\" \"\$1\" \"$work\" ${packages[*]}" \
  "$suite" "$work/root" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 ||
  { cat "$work/mmdebstrap.log" >&2; fail "mmdebstrap (see above)"; }
grep "installed, used and removed" "$work/mmdebstrap.log"
rm -rf "$work/root"
