#!/usr/bin/env bash
# Registration of TonavexPage.dll beside Tonavex.dll through the system's regsvr32 under Wine.
#   page_registration_test.sh <wine-run.sh> <prefix> <Tonavex.dll> <TonavexPage.dll> <work dir>
# The page module writes the keys of its class script and nothing else; removing it leaves the
# effect's registration alone.
set -euo pipefail
wine_run=$1 prefix=$2 effect=$3 page_module=$4 work=$5

clsid='{3D6A9C41-72B8-4E05-9A1C-5F0E8B27D613}'
page='{8E41B2D7-0C5A-4F63-B7E9-2A6D14C03F58}'
libid='{C27F05E9-8B1D-4A46-93E2-6B3A0D9F4C71}'
dmo_key='HKCR\DirectShow\MediaObjects\3d6a9c41-72b8-4e05-9a1c-5f0e8b27d613'

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
win() { "$wine_run" "$prefix" "$@"; }
# In a 64-bit prefix (FX_WINE_ARCH=win64) the module is 64-bit, and so is the registry view to read:
# the reg tool started there is the 32-bit one.
view=()
[[ ${FX_WINE_ARCH:-win32} == win64 ]] && view=(/reg:64)
reg() { win reg "$@" "${view[@]}"; }
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }
exists() { reg query "$1" >/dev/null 2>&1; }

rm -rf "$work"
mkdir -p "$work/kit"
cp "$effect" "$page_module" "$work/kit/"
effect_dll=$(windows_path "$work/kit/Tonavex.dll")
page_dll=$(windows_path "$work/kit/TonavexPage.dll")

export_key() {
  local key=$1 out=$2
  reg export "$key" "$(windows_path "$out.reg")" /y >/dev/null
  iconv -f UTF-16LE -t UTF-8 "$out.reg" | sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' >"$out"
}

expected="$work/expected.txt"
{
  echo 'Windows Registry Editor Version 5.00'
  echo
  echo "[HKEY_CLASSES_ROOT\\CLSID\\$page]"
  echo '@="Tonavex PropertyPage Class"'
  echo
  echo "[HKEY_CLASSES_ROOT\\CLSID\\$page\\InprocServer32]"
  echo "@=\"${page_dll//\\/\\\\}\""
  echo '"ThreadingModel"="Apartment"'
  echo
} >"$expected"

win regsvr32 /s "$effect_dll" || fail "regsvr32 Tonavex.dll returned $?"
export_key "HKCR\\CLSID\\$clsid" "$work/effect_before.txt"
win regsvr32 /s "$page_dll" || fail "regsvr32 TonavexPage.dll returned $?"
export_key "HKCR\\CLSID\\$page" "$work/page.txt"
diff -u "$expected" "$work/page.txt" || fail "page class keys"

# Removing the page leaves the effect's class keys, type library and DMO record as they were.
win regsvr32 /u /s "$page_dll" || fail "regsvr32 /u TonavexPage.dll returned $?"
exists "HKCR\\CLSID\\$page" && fail "page class key still present"
export_key "HKCR\\CLSID\\$clsid" "$work/effect_after.txt"
diff -u "$work/effect_before.txt" "$work/effect_after.txt" || fail "the effect's class keys changed"
exists "HKCR\\TypeLib\\$libid\\1.0\\0\\win32" || fail "type library no longer registered"
exists "$dmo_key" || fail "DMO no longer registered"

win regsvr32 /u /s "$effect_dll" || fail "regsvr32 /u Tonavex.dll returned $?"
exists "HKCR\\CLSID\\$clsid" && fail "effect class key still present"

if ((failures)); then
  echo "$failures page registration checks failed" >&2
  exit 1
fi
echo "page registration: all checks passed"
