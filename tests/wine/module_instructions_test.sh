#!/usr/bin/env bash
# No MMX, SSE, SSE2 or AVX instruction in a Windows module outside the functions allowed to hold
# them: the kernel variants, reached only after the processor probe and the variant choice, and
# the probe's guarded test instructions. Everything else is built for the i686 base and runs on
# any processor the probe classifies.
#   module_instructions_test.sh <objdump> <module.dll> <allowed functions: extended regex>
set -euo pipefail
objdump=$1 module=$2 allowed=$3
# Vector registers (MMX mm, SSE xmm, AVX ymm/zmm, AVX-512 masks) and the extension instructions that
# name none.
"$objdump" -d -C --no-show-raw-insn "$module" | awk -v allowed="$allowed" '
  /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); name = substr(name, 1, length(name) - 2); ok = name ~ allowed; next }
  /^ *[0-9a-f]+:\t/ {
    insn = $0; sub(/^ *[0-9a-f]+:\t/, "", insn)
    if (insn ~ /%(x|y|z)?mm[0-9]|%k[0-7]|^(emms|femms|prefetch|[slm]fence|clflush|ldmxcsr|stmxcsr|vldmxcsr|vstmxcsr|movnti|fisttp|fxsave|fxrstor|xsave|xrstor|vzero)/) {
      if (ok) { allowed_count++; kept[name] = 1 } else { bad++; if (bad <= 20) print "FAIL: " name ": " insn > "/dev/stderr" }
    }
  }
  END {
    for (n in kept) print "allowed: " n
    printf "%d vector instructions, all in allowed functions; %d outside\n", allowed_count, bad
    exit bad > 0
  }'
