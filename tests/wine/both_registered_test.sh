#!/usr/bin/env bash
# The 32-bit and the 64-bit module registered in one 64-bit prefix, each by the regsvr32 of its
# own architecture, from folders laid out as the kit's (x86/, x64/): a 32-bit host and a 64-bit host
# each find the effect with DMOEnum and load the module of their own kind; removing one leaves the
# other registered.
#   both_registered_test.sh <wine-run.sh> <64-bit prefix> <32-bit bin dir> <64-bit bin dir> <work dir>
set -euo pipefail
wine_run=$1 prefix=$2 bin32=$3 bin64=$4 work=$5
win() { "$wine_run" "$prefix" "$@"; }
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work/x86" "$work/x64"
cp "$bin32/Tonavex.dll" "$bin32/tonavex_wine_dmo_names.exe" "$work/x86/"
cp "$bin64/Tonavex.dll" "$bin64/tonavex_wine_dmo_names.exe" "$work/x64/"
dll32=$(windows_path "$work/x86/Tonavex.dll")
dll64=$(windows_path "$work/x64/Tonavex.dll")
regsvr32_32='C:\windows\syswow64\regsvr32.exe'
regsvr32_64='C:\windows\system32\regsvr32.exe'

win "$regsvr32_32" /s "$dll32" || fail "the 32-bit regsvr32 returned $? for the 32-bit module"
win "$regsvr32_64" /s "$dll64" || fail "the 64-bit regsvr32 returned $? for the 64-bit module"

# host <bits> <expected module file>: the host of that architecture finds the effect and loads it.
host() {
  local bits=$1 expected=$2 out dir=x64
  [[ $bits == 32 ]] && dir=x86
  if ! out=$(win "$work/$dir/tonavex_wine_dmo_names.exe" --load | tr -d '\r'); then
    fail "the $bits-bit host could not create the effect: $out"
    return
  fi
  grep -qx $'Norvale Velura\t{3D6A9C41-72B8-4E05-9A1C-5F0E8B27D613}' <<<"$out" ||
    fail "DMOEnum of the $bits-bit host does not find the effect: $out"
  local loaded
  loaded=$(sed -n 's/^module\t//p' <<<"$out")
  [[ "${loaded,,}" == "${expected,,}" ]] || fail "the $bits-bit host loaded '$loaded', not '$expected'"
}
host 32 "$dll32"
host 64 "$dll64"

# Removing the 64-bit registration leaves the 32-bit one.
win "$regsvr32_64" /u /s "$dll64" || fail "the 64-bit regsvr32 /u returned $?"
if out=$(win "$work/x64/tonavex_wine_dmo_names.exe" --load 2>/dev/null | tr -d '\r'); then
  fail "the 64-bit host still creates the effect after its module was removed: $out"
fi
host 32 "$dll32"
win "$regsvr32_32" /u /s "$dll32" || fail "the 32-bit regsvr32 /u returned $?"

if ((failures)); then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "both modules registered in one prefix: each host finds and loads its own"
