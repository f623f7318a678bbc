#!/usr/bin/env bash
# The DirectShow graph under Wine (graph_test.cpp), and the frames that reached its grabber
# compared with what `tonavex process` on Linux gives the same input with the same settings.
#   graph_test.sh <wine-run.sh> <prefix> <graph test .exe> <tonavex> <work dir>
set -euo pipefail
wine_run=$1 prefix=$2 program=$3 tonavex=$4 work=$5
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

rm -rf "$work"
mkdir -p "$work/store"
FX_GRAPH_WORK=$(windows_path "$work") "$wine_run" "$prefix" "$program" --gtest_color=no

# The settings the graph test stores for its effect objects.
settings=(--scale 70 --intensity 27 --variation -30)
failures=0
cases=0
while read -r name size; do
  cases=$((cases + 1))
  "$tonavex" process -q --registry "$work/store" --size "$size" "${settings[@]}" "$work/$name.in.yuy2" \
    "$work/$name.linux.yuy2"
  if ! cmp "$work/$name.linux.yuy2" "$work/$name.out.yuy2"; then
    echo "FAIL: $name ($size): the graph delivered other bytes than tonavex process gives" >&2
    failures=$((failures + 1))
  fi
done < <(tr -d '\r' <"$work/cases.txt")
if ((cases < 3)); then
  echo "FAIL: the graph test listed $cases cases, not 3" >&2
  exit 1
fi
((failures == 0)) || exit 1
echo "graph: $cases cases, every frame whole and equal to tonavex process"
