#!/usr/bin/env bash
# Tonavex.dll exports the five entry points by their plain names and imports only system DLLs:
# no compiler runtime (libgcc, libstdc++, libwinpthread) travels with it.
#   module_imports_test.sh <objdump> <module.dll> ["<further allowed system DLLs>"]
set -euo pipefail
objdump=$1 module=$2 further=${3:-}
headers=$("$objdump" -p "$module")

imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
allowed=" advapi32.dll kernel32.dll msdmo.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll $further "
status=0
for dll in $imports; do
  if [[ "$allowed" != *" $dll "* ]]; then
    echo "FAIL: imports $dll, which is not a system DLL" >&2
    status=1
  fi
done

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *[0-9]*\] //p' <<<"$headers" | sort | tr '\n' ' ')
want="DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer "
if [[ "$exports" != "$want" ]]; then
  echo "FAIL: exports are '$exports', expected '$want'" >&2
  status=1
fi
echo "imports: $imports"
echo "exports: $exports"
exit $status
