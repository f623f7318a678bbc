#!/usr/bin/env bash
# The kit for host developers, installed from the 32-bit Windows build: the files it holds (the
# 64-bit modules, sample host and identifiers beside the 32-bit ones when <with x64> is ON), each
# program of its architecture and without symbols, and the same bytes in the ZIP that cpack makes.
#   kit_install_test.sh <cmake> <objdump> <Windows build dir> <kit dir> [<with x64>]
set -euo pipefail
cmake=$1 objdump=$2 build=$3 kit=$4 with_x64=${5:-OFF}
rm -rf "$kit" "$kit.zip-tree"
"$cmake" --install "$build" --prefix "$kit" >/dev/null
x64=
folders=(x86)
if [[ $with_x64 == ON ]]; then
  x64="bin/x64/Tonavex.dll bin/x64/TonavexPage.dll bin/x64/tonavex_host.exe lib/x64/tonavex_uuid.lib"
  folders+=(x64)
fi
expected="$x64 LICENSE README.md bin/x86/Tonavex.dll bin/x86/TonavexPage.dll bin/x86/tonavex_host.exe
examples/tonavex_host/README.md examples/tonavex_host/tonavex_host.cpp include/tonavex/com_base.h
include/tonavex/media_params.h include/tonavex/tonavex.h lib/tonavex.tlb lib/x86/tonavex_uuid.lib"
expected=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort)
actual=$(cd "$kit" && find . -type f | sed 's|^\./||' | sort)
status=0
if ! diff -u <(echo "$expected") <(echo "$actual"); then
  echo "FAIL: the kit does not hold the files listed" >&2
  status=1
fi
for folder in "${folders[@]}"; do
  [[ $folder == x64 ]] && format=pei-x86-64 || format=pei-i386
  for file in Tonavex.dll TonavexPage.dll tonavex_host.exe; do
    if ! "$objdump" -f "$kit/bin/$folder/$file" 2>/dev/null | grep -q "file format $format"; then
      echo "FAIL: bin/$folder/$file is not a $format file" >&2
      status=1
    fi
    if "$objdump" -t "$kit/bin/$folder/$file" | grep -q '^\['; then
      echo "FAIL: bin/$folder/$file keeps its symbols" >&2
      status=1
    fi
  done
done
# The type library the build generated (the same bytes as the committed resources/tonavex.tlb).
cmp "$kit/lib/tonavex.tlb" "$build/typelib/tonavex.tlb" || { echo "FAIL: the type library differs" >&2; status=1; }

# The ZIP holds one top folder with exactly the installed files, byte for byte.
mkdir -p "$kit.zip-tree"
(cd "$build" && "${cmake%/*}/cpack" -G ZIP -B "$kit.zip-tree/out" >"$kit.zip-tree/cpack.log" 2>&1) ||
  { cat "$kit.zip-tree/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
zips=("$kit.zip-tree"/out/*.zip)
(cd "$kit.zip-tree" && "$cmake" -E tar xf "${zips[0]}")
tops=("$kit.zip-tree"/tonavex-*)
if ((${#tops[@]} != 1)) || ! diff -r "$kit" "${tops[0]}"; then
  echo "FAIL: the ZIP and the installed kit differ" >&2
  status=1
fi
echo "kit: $(tr '\n' ' ' <<<"$actual")"
exit $status
