#!/usr/bin/env bash
# A settings store written by `tonavex register` on Linux speaks the registry dialect of Windows:
# exported, and imported with the system's regedit into a fresh prefix, it makes DMOEnum find the
# effect in the video-effect category. The store goes in with the regedit of the prefix's own
# architecture, the one in its C:\windows; with FX_WINE_ARCH=win64 that is the 64-bit one, and the
# 64-bit lister, reading the 64-bit registry view, finds the effect. (There "regedit", like
# "C:\windows\regedit.exe", starts from wine's 32-bit loader and is redirected to the 32-bit
# regedit, which writes the 32-bit view; the file's own path is not redirected.)
#   store_import_test.sh <wine-run.sh> <tonavex> <libtonavex.so> <DMO lister .exe> <work dir>
set -euo pipefail
wine_run=$1 tonavex=$2 module=$3 lister=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$tonavex" register --module "$module" --registry "$work/store" >/dev/null
"$tonavex" registry export --module "$module" --registry "$work/store" >"$work/store.reg"
"$wine_run" --fresh "$prefix"
before=$("$wine_run" "$prefix" "$lister" | tr -d '\r')
if grep -q "Norvale Velura" <<<"$before"; then
  echo "FAIL: the fresh prefix already lists the effect" >&2
  exit 1
fi
regedit=$prefix/drive_c/windows/regedit.exe
"$wine_run" "$prefix" "Z:${regedit//\//\\}" /S "Z:$work/store.reg"
after=$("$wine_run" "$prefix" "$lister" | tr -d '\r')
"$wine_run" --wait "$prefix"
if ! grep -qx $'Norvale Velura\t{3D6A9C41-72B8-4E05-9A1C-5F0E8B27D613}' <<<"$after"; then
  echo "FAIL: DMOEnum in the video-effect category does not find the imported effect; it lists:" >&2
  printf '%s\n' "$after" >&2
  exit 1
fi
echo "DMOEnum finds the imported effect: Norvale Velura"
