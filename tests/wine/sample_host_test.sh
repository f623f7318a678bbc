#!/usr/bin/env bash
# The sample host examples/tonavex_host under Wine gives the bytes `tonavex process` gives on Linux
# for the same raw YUY2 input and settings, driving the effect as a DMO and (--transform) as a Media
# Foundation transform.
#   sample_host_test.sh <wine-run.sh> <prefix> <bin dir> <tonavex> <work dir>
set -euo pipefail
wine_run=$1 prefix=$2 bin=$3 tonavex=$4 work=$5
win() { "$wine_run" "$prefix" "$@"; }
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

rm -rf "$work"
mkdir -p "$work/store"
cp "$bin/Tonavex.dll" "$bin/tonavex_host.exe" "$work/"
win regsvr32 /s "$(windows_path "$work/Tonavex.dll")"

failures=0
# Size, then Scale, Intensity and Variation.
cases=(
  "64x8 100 0 0"
  "64x8 100 30 -20"
  "90x5 50 -40 10"
  "720x16 37 64 -64"
)
for c in "${cases[@]}"; do
  read -r size scale intensity variation <<<"$c"
  w=${size%x*} h=${size#*x}
  input="$work/in_$size.yuy2"
  head -c $((w * h * 2 * 3)) /dev/urandom >"$input"  # three frames
  settings=(--scale "$scale" --intensity "$intensity" --variation "$variation")
  "$tonavex" process -q --registry "$work/store" --size "$size" "${settings[@]}" "$input" "$work/linux.yuy2"
  for mode in dmo transform; do
    flags=()
    [[ $mode == transform ]] && flags=(--transform)
    rm -f "$work/windows.yuy2"
    win "$work/tonavex_host.exe" "$(windows_path "$input")" "$(windows_path "$work/windows.yuy2")" "$size" \
      "${settings[@]}" "${flags[@]}" ||
      { echo "FAIL: tonavex_host ($mode) exited with $? for $c" >&2; failures=$((failures + 1)); continue; }
    if ! cmp "$work/linux.yuy2" "$work/windows.yuy2"; then
      echo "FAIL: different bytes for $c ($mode)" >&2
      failures=$((failures + 1))
    fi
    if cmp -s "$input" "$work/windows.yuy2" && [[ $scale -gt 0 && ( $intensity -ne 0 || $variation -ne 0 ) ]]; then
      echo "FAIL: the frames passed unchanged for $c ($mode)" >&2
      failures=$((failures + 1))
    fi
  done
done

# A missing input is refused and leaves no output file.
if win "$work/tonavex_host.exe" "$(windows_path "$work/none.yuy2")" "$(windows_path "$work/none_out.yuy2")" 64x8 \
  >/dev/null 2>&1; then
  echo "FAIL: a missing input was accepted" >&2
  failures=$((failures + 1))
fi
[[ -e "$work/none_out.yuy2" ]] && { echo "FAIL: output left for a missing input" >&2; failures=$((failures + 1)); }

win regsvr32 /u /s "$(windows_path "$work/Tonavex.dll")" || true
if ((failures)); then
  exit 1
fi
echo "sample host: same bytes as tonavex process for ${#cases[@]} cases, as a DMO and as a transform"
