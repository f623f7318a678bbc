#!/usr/bin/env bash
# The Linux module and a Windows module (32- or 64-bit) under Wine write the same bytes for the same
# settings: the settings table (map and frames, in place and streamed), and the whole nominal
# square of Intensity and Variation (map and one frame through each kernel), the latter once for
# each floating-point state of the host that the Windows program sets (32-bit: the x87 control word
# at 53-bit precision as a Windows process has it, at 64 bits rounding down, and at 24 bits;
# 64-bit: the MXCSR rounding to nearest, down, and toward zero with denormals flushed).
#   same_bytes_test.sh <wine-run.sh> <prefix> <linux program> <libtonavex.so> <windows program> <work dir>
set -euo pipefail
wine_run=$1 prefix=$2 linux_program=$3 linux_module=$4 windows_program=$5 work=$6
rm -rf "$work"
mkdir -p "$work/registry"
status=0

# Settings of the Linux module live in a store of this test's own.
TONAVEX_REGISTRY_DIR=$work/registry "$linux_program" "$linux_module" table "$work/linux.bin"
TONAVEX_REGISTRY_DIR=$work/registry "$linux_program" "$linux_module" square "$work/linux.square.bin"
"$wine_run" "$prefix" "$windows_program" table "Z:$work/wine.bin"
"$wine_run" "$prefix" "$windows_program" square "Z:$work/wine.square"

size=$(stat -c %s "$work/linux.bin")
if cmp "$work/linux.bin" "$work/wine.bin"; then
  echo "settings table: same bytes: $size"
else
  # Each settings row writes 256 map bytes and three frames of 576 bytes (frames_common.cpp).
  first=$(cmp "$work/linux.bin" "$work/wine.bin" 2>/dev/null | sed -n 's/.* byte \([0-9]*\).*/\1/p')
  if [[ -n "$first" ]]; then
    echo "first difference at byte $first: settings row $(((first - 1) / 1984))," \
      "part offset $(((first - 1) % 1984))" >&2
  fi
  echo "settings table: the Windows module wrote other bytes than the Linux module" >&2
  status=1
fi

# A square record: 256 map bytes, then the frame hash of each of the four kernels (8 bytes each);
# 16641 records, Intensity outer.
record=288 records=16641
kernels=(scalar mmx mmx:sse2 mmx:avx2)
linux_size=$(stat -c %s "$work/linux.square.bin")
if ((linux_size != record * records)); then
  echo "square: the Linux module wrote $linux_size bytes, not $((record * records))" >&2
  exit 1
fi
hosts=()
for file in "$work"/wine.square.*.bin; do
  [[ -e "$file" ]] || continue
  host=${file#"$work/wine.square."}
  hosts+=("${host%.bin}")
done
if ((${#hosts[@]} < 3)); then
  echo "square: the Windows program wrote ${#hosts[@]} files, not one per host state" >&2
  exit 1
fi
for host in "${hosts[@]}"; do
  file=$work/wine.square.$host.bin
  if cmp -s "$work/linux.square.bin" "$file"; then
    echo "square, host state $host: same bytes for all $records curves and ${#kernels[@]} kernels"
    continue
  fi
  status=1
  if [[ ! -f "$file" ]] || (($(stat -c %s "$file") != linux_size)); then
    echo "square, host state $host: the Windows module's output is incomplete" >&2
    continue
  fi
  cmp -l "$work/linux.square.bin" "$file" | awk -v record=$record -v host="$host" -v names="${kernels[*]}" '
    { r = int(($1 - 1) / record); o = ($1 - 1) % record
      if (o < 256) map[r] = 1; else frame[int((o - 256) / 8), r] = 1 }
    END {
      n = 0; for (r in map) { if (n++ == 0) first = r }
      printf "square, host state %s: %d of 16641 curves give another map", host, n > "/dev/stderr"
      if (n > 0) printf " (first: Intensity %d, Variation %d)", int(first / 129) - 64, first % 129 - 64 > "/dev/stderr"
      printf "\n" > "/dev/stderr"
      split(names, kernel, " ")
      for (key in frame) { split(key, part, SUBSEP); count[part[1]]++ }
      for (k = 0; k < 4; ++k) if (count[k] > 0)
        printf "  kernel %s: %d frames differ\n", kernel[k + 1], count[k] > "/dev/stderr"
    }'
done

# The kernels were told apart: the scalar kernel (map only, chroma unchanged) and the fixed-point
# kernel give other frames at Intensity 32, Variation 0.
at=$(((32 + 64) * 129 + 64))
scalar=$(od -An -tx8 -j $((at * record + 256)) -N 8 "$work/wine.square.${hosts[0]}.bin")
mmx=$(od -An -tx8 -j $((at * record + 264)) -N 8 "$work/wine.square.${hosts[0]}.bin")
if [[ "$scalar" == "$mmx" ]]; then
  echo "square: the scalar and the MMX kernel gave the same frame; the kernel override had no effect" >&2
  status=1
fi
exit $status
