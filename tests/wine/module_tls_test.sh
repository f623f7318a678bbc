#!/usr/bin/env bash
# A Windows module's TLS callbacks are at most the mingw runtime's own (its TLS support's
# initialiser and destructor, from the start-up object that every DLL links): none of ours and
# none of a threading runtime's, which would run under the loader lock at every thread start and
# exit of the host.
#   module_tls_test.sh <objdump> <nm> <module.dll>
set -euo pipefail
objdump=$1 nm=$2 module=$3
headers=$("$objdump" -p "$module")
# The directory's fields and the callbacks are pointers: 4 bytes in a 32-bit module, 8 in a 64-bit
# one, whose symbols carry no leading underscore and no stdcall suffix.
case $("$objdump" -f "$module") in
  *"file format pei-x86-64"*) pointer=8 allowed=" __dyn_tls_init __dyn_tls_dtor " ;;
  *) pointer=4 allowed=" ___dyn_tls_init@12 ___dyn_tls_dtor@12 " ;;
esac
image_base=$(awk '$1 == "ImageBase" { print $2; exit }' <<<"$headers")
tls=$(awk '/Thread Storage Directory/ { print $3, $4; exit }' <<<"$headers")
read -r tls_rva tls_size <<<"$tls"
if [[ -z "$tls_rva" || $((16#$tls_rva)) -eq 0 ]]; then
  echo "no TLS directory"
  exit 0
fi

# The pointers at virtual address $1, $2 of them, in hexadecimal.
words() {
  "$objdump" -s --start-address=$(($1)) --stop-address=$(($1 + pointer * $2)) "$module" |
    awk '/^ [0-9a-f]+ / { for (i = 2; i <= 5 && length($i) == 8 && $i ~ /^[0-9a-f]+$/; ++i) print $i }' |
    sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/' |
    if ((pointer == 8)); then paste -d' ' - - | awk '{ print $2 $1 }'; else cat; fi | head -n "$2"
}

directory=$((16#$image_base + 16#$tls_rva))
callbacks=$(words $directory 6 | sed -n 4p)  # AddressOfCallBacks
if [[ -z "$callbacks" || $((16#$callbacks)) -eq 0 ]]; then
  echo "TLS directory without callbacks"
  exit 0
fi
symbols=$("$nm" "$module")
status=0
count=0
address=$((16#$callbacks))
while :; do
  callback=$(words $address 1)
  (($((16#$callback)) == 0)) && break
  name=$(awk -v a="$callback" '$1 == a && $2 ~ /^[TtDdRr]$/ && $3 !~ /^\./ { print $3; exit }' <<<"$symbols")
  count=$((count + 1))
  if [[ -z "$name" ]]; then
    echo "FAIL: TLS callback at 0x$callback has no symbol (a stripped module cannot be checked)" >&2
    status=1
  elif [[ "$allowed" != *" $name "* ]]; then
    echo "FAIL: TLS callback $name is not the mingw runtime's own" >&2
    status=1
  else
    echo "TLS callback: $name"
  fi
  address=$((address + pointer))
  ((count < 64)) || break
done
exit $status
