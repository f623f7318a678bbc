#!/usr/bin/env bash
# The Linux module and the Windows module under Wine write the same bytes for the same settings.
#   same_bytes_test.sh <wine-run.sh> <prefix> <linux program> <libtonavex.so> <windows program> <work dir>
set -euo pipefail
wine_run=$1 prefix=$2 linux_program=$3 linux_module=$4 windows_program=$5 work=$6
rm -rf "$work"
mkdir -p "$work/registry"
# Settings of the Linux module live in a store of this test's own.
TONAVEX_REGISTRY_DIR=$work/registry "$linux_program" "$linux_module" "$work/linux.bin"
"$wine_run" "$prefix" "$windows_program" "Z:$work/wine.bin"
size=$(stat -c %s "$work/linux.bin")
if cmp "$work/linux.bin" "$work/wine.bin"; then
  echo "same bytes: $size"
else
  # Each settings row writes 256 map bytes and three frames of 576 bytes (frames_common.cpp).
  first=$(cmp "$work/linux.bin" "$work/wine.bin" 2>/dev/null | sed -n 's/.* byte \([0-9]*\).*/\1/p')
  if [[ -n "$first" ]]; then
    echo "first difference at byte $first: settings row $(((first - 1) / 1984))," \
      "part offset $(((first - 1) % 1984))" >&2
  fi
  echo "the Windows module wrote other bytes than the Linux module" >&2
  exit 1
fi
