#!/usr/bin/env bash
# Registration of Tonavex.dll through the system's regsvr32 under Wine, read back with reg.
#   registration_test.sh <wine-run.sh> <prefix> <Tonavex.dll> <work dir>
# The module is registered from a folder whose name holds a single quote, which the registry
# script must carry into InprocServer32 intact.
set -euo pipefail
wine_run=$1 prefix=$2 module=$3 work=$4

clsid='{3D6A9C41-72B8-4E05-9A1C-5F0E8B27D613}'
page='{8E41B2D7-0C5A-4F63-B7E9-2A6D14C03F58}'
libid='{C27F05E9-8B1D-4A46-93E2-6B3A0D9F4C71}'
catid='{5C2E9F17-8A04-4B63-9D1E-0F7A3B6C2E48}'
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
dir="$work/it's here"
mkdir -p "$dir"
cp "$module" "$dir/Tonavex.dll"
dll=$(windows_path "$dir/Tonavex.dll")

# The class key as reg exports it, in UTF-8 with LF line ends.
export_class() {
  local out=$1
  reg export "HKCR\\CLSID\\$clsid" "$(windows_path "$out.reg")" /y >/dev/null
  iconv -f UTF-16LE -t UTF-8 "$out.reg" | sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' >"$out"
}

expected="$work/expected.txt"
{
  echo 'Windows Registry Editor Version 5.00'
  echo
  echo "[HKEY_CLASSES_ROOT\\CLSID\\$clsid]"
  echo '@="Tonavex Class"'
  echo
  echo "[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\Implemented Categories]"
  echo
  echo "[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\Implemented Categories\\$catid]"
  echo
  echo "[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\InprocServer32]"
  echo "@=\"${dll//\\/\\\\}\""
  echo '"ThreadingModel"="Apartment"'
  echo
  echo "[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\TypeLib]"
  echo "@=\"$libid\""
  echo
  echo "[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\Version]"
  echo '@="1.0"'
  echo
} >"$expected"

# Registration writes the class keys with the category, the type library and the DMO record.
win regsvr32 /s "$dll" || fail "regsvr32 returned $?"
export_class "$work/first.txt"
diff -u "$expected" "$work/first.txt" || fail "class keys after the first registration"
exists "HKCR\\TypeLib\\$libid\\1.0\\0\\win32" || fail "type library not registered"
exists "$dmo_key" || fail "DMO not registered"
exists "HKCR\\CLSID\\$page" && fail "the property page class was registered"

# Registering again rebuilds the class key: what was added below it in between is gone.
reg add "HKCR\\CLSID\\$clsid\\Extra" /ve /d stale /f >/dev/null
reg add "HKCR\\CLSID\\$clsid\\InprocServer32" /v Stale /d stale /f >/dev/null
win regsvr32 /s "$dll" || fail "second regsvr32 returned $?"
export_class "$work/second.txt"
diff -u "$expected" "$work/second.txt" || fail "class keys after the second registration"

# Unregistration removes the class key, the type library and the DMO record; CLSID stays.
win regsvr32 /u /s "$dll" || fail "regsvr32 /u returned $?"
exists "HKCR\\CLSID\\$clsid" && fail "class key still present"
exists "HKCR\\CLSID" || fail "HKCR\\CLSID was removed"
exists "HKCR\\TypeLib\\$libid\\1.0" && fail "type library still registered"
exists "$dmo_key" && fail "DMO still registered"

if ((failures)); then
  echo "$failures registration checks failed" >&2
  exit 1
fi
echo "registration checks passed"
