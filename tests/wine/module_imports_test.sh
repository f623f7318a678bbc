#!/usr/bin/env bash
# A Windows module exports exactly the entry points given, by their plain names, and imports only
# functions on the committed list of allowed imports, each of which Windows 2000 has (a 32-bit
# module) or the first 64-bit Windows, XP x64 / Server 2003 x64, has (a 64-bit module; the
# architecture is read from the file). A new dependency is thereby a visible decision: an entry in
# the list, with the oldest systems that have it.
#   module_imports_test.sh <objdump> <module.dll> <allowed imports list> <export>...
set -euo pipefail
objdump=$1 module=$2 allowed=$3
shift 3
headers=$("$objdump" -p "$module")
status=0
case $("$objdump" -f "$module") in
  *"file format pei-x86-64"*) arch=x64 ;;
  *"file format pei-i386"*) arch=x86 ;;
  *) echo "FAIL: $module is neither a 32-bit nor a 64-bit x86 Windows module" >&2; exit 1 ;;
esac

# "<dll> <function>" per import, the DLL name in lower case.
imports=$(awk '
  /^\tDLL Name: / { dll = tolower($3); next }
  dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[^ ]+$/ { print dll, $NF }' <<<"$headers" | sort -u)
if [[ -z "$imports" ]]; then
  echo "FAIL: no imports read from $module" >&2
  exit 1
fi

# The list: "<dll> <function> <oldest NT-family system> <Windows 9x> <64-bit Windows>" per line,
# # for comments. The NT column must name Windows 2000 or older, the 64-bit column XP x64; "-"
# keeps the function from modules of that architecture.
declare -A listed
while read -r dll function nt ninex x64 _; do
  [[ -z "$dll" || "$dll" == \#* ]] && continue
  case "$nt" in
    NT3.1 | NT3.5 | NT3.51 | NT4 | 2000 | 2000+DX8 | -) ;;
    *) echo "FAIL: the list allows $dll $function, which needs $nt" >&2; status=1 ;;
  esac
  case "${x64:-}" in
    XP64 | -) ;;
    *) echo "FAIL: the list allows $dll $function on 64-bit Windows, which needs '${x64:-}'" >&2; status=1 ;;
  esac
  if [[ $arch == x64 ]]; then column=$x64; else column=$nt; fi
  [[ "$column" == - ]] && continue
  listed["${dll,,} $function"]=$nt/$ninex/$x64
done <"$allowed"

count=0
while read -r dll function; do
  count=$((count + 1))
  if [[ -z "${listed["$dll $function"]+x}" ]]; then
    echo "FAIL: imports $function from $dll, which is not on the allowed list $allowed for $arch modules" >&2
    status=1
  fi
done <<<"$imports"

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *[0-9]*\] //p' <<<"$headers" | sort | tr '\n' ' ')
want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [[ "$exports" != "$want" ]]; then
  echo "FAIL: exports are '$exports', expected '$want'" >&2
  status=1
fi
echo "$arch module, $count imports, all on the list: $(cut -d' ' -f1 <<<"$imports" | sort -u | tr '\n' ' ')"
echo "exports: $exports"
exit $status
