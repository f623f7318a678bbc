#!/usr/bin/env bash
# The kit for host developers, installed from the Windows build: the files it holds, and modules
# without symbols.
#   kit_install_test.sh <cmake> <objdump> <Windows build dir> <kit dir>
set -euo pipefail
cmake=$1 objdump=$2 build=$3 kit=$4
rm -rf "$kit"
"$cmake" --install "$build" --prefix "$kit" >/dev/null
expected="bin/Tonavex.dll bin/TonavexPage.dll bin/tonavex_host.exe examples/tonavex_host/README.md
examples/tonavex_host/tonavex_host.cpp include/tonavex/com_base.h include/tonavex/com_linux.h
include/tonavex/media_params.h include/tonavex/tonavex.h lib/tonavex.tlb"
actual=$(cd "$kit" && find . -type f | sed 's|^\./||' | sort)
status=0
if ! diff -u <(tr ' ' '\n' <<<"$expected") <(echo "$actual"); then
  echo "FAIL: the kit does not hold the files listed" >&2
  status=1
fi
for module in Tonavex.dll TonavexPage.dll; do
  if "$objdump" -t "$kit/bin/$module" | grep -q '^\['; then
    echo "FAIL: $module keeps its symbols" >&2
    status=1
  fi
done
# The type library the build generated (the same bytes as the committed resources/tonavex.tlb).
cmp "$kit/lib/tonavex.tlb" "$build/typelib/tonavex.tlb" || { echo "FAIL: the type library differs" >&2; status=1; }
echo "kit: $(tr '\n' ' ' <<<"$actual")"
exit $status
