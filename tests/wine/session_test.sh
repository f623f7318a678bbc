#!/usr/bin/env bash
# The effect as a transform node in the system's media session under Wine: every frame the sample
# grabber sink receives equals `tonavex process`'s on Linux for the same frames and parameters,
# for two runs of one effect object with the parameters changed between them.
#   session_test.sh <wine-run.sh> <prefix> <bin dir> <tonavex> <work dir>
set -euo pipefail
wine_run=$1 prefix=$2 bin=$3 tonavex=$4 work=$5
win() { "$wine_run" "$prefix" "$@"; }
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

rm -rf "$work"
mkdir -p "$work/store"
cp "$bin/Tonavex.dll" "$bin/tonavex_wine_session.exe" "$work/"
win regsvr32 /s "$(windows_path "$work/Tonavex.dll")"

size=96x16 w=96 h=16 frames=5
input="$work/in.yuy2"
head -c $((w * h * 2 * frames)) /dev/urandom >"$input"
runs=("30 -20" "-45 12")

args=()
for i in 0 1; do
  read -r intensity variation <<<"${runs[$i]}"
  args+=("$(windows_path "$work/session$i.yuy2")" "$intensity" "$variation")
done
win "$work/tonavex_wine_session.exe" "$(windows_path "$input")" "$size" "${args[@]}"

failures=0
for i in 0 1; do
  read -r intensity variation <<<"${runs[$i]}"
  "$tonavex" process -q --registry "$work/store" --size "$size" --scale 100 --intensity "$intensity" \
    --variation "$variation" "$input" "$work/linux$i.yuy2"
  if ! cmp "$work/linux$i.yuy2" "$work/session$i.yuy2"; then
    echo "FAIL: run $((i + 1)) (intensity $intensity, variation $variation) differs from tonavex process" >&2
    failures=$((failures + 1))
  fi
done
if cmp -s "$work/session0.yuy2" "$work/session1.yuy2"; then
  echo "FAIL: the parameter change between the runs did not apply" >&2
  failures=$((failures + 1))
fi

win regsvr32 /u /s "$(windows_path "$work/Tonavex.dll")" || true
if ((failures)); then
  exit 1
fi
echo "media session: $frames frames in each of two runs, the same bytes as tonavex process"
