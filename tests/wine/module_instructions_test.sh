#!/usr/bin/env bash
# No instruction beyond the base of the module's architecture outside the functions allowed to hold
# them: the kernel variants, reached only after the processor probe and the variant choice, and
# the probe's guarded test instructions. Everything else runs on any processor the probe
# classifies. The base of a 32-bit module is the i686: no MMX, SSE, SSE2 or AVX. The base of a
# 64-bit module is x86-64, which has SSE2: no MMX, nothing from SSE3 on, no AVX (the architecture
# is read from the file).
#   module_instructions_test.sh <objdump> <module.dll> <allowed functions: extended regex>
set -euo pipefail
objdump=$1 module=$2 allowed=$3
case $("$objdump" -f "$module") in
  *"file format pei-x86-64"*)
    # MMX registers, AVX and AVX-512 registers and masks, VEX and EVEX encodings (v...), and the
    # instructions of SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT, LZCNT, BMI and MOVBE. TZCNT is not among
    # them: its encoding is REP BSF, which the compiler writes for a count of trailing zeros and
    # which runs as BSF, with the same result for the values it is used on, on older processors.
    beyond='%mm[0-9]|%(y|z)mm[0-9]|%k[0-7]|^v[a-z]|^(emms|femms|fisttp|xsave|xrstor|addsubp|hadd|hsub|movddup|movs[hl]dup|lddqu|monitor|mwait|pabs|palignr|phadd|phsub|pmaddubsw|pmulhrsw|pshufb|psign|blendp|blendvp|pblend|dpp|extractps|insertps|movntdqa|mpsadbw|packusdw|pcmpeqq|pcmpgtq|pextr[bdq]|pinsr[bdq]|phminposuw|pmax(sb|sd|ud|uw)|pmin(sb|sd|ud|uw)|pmov[sz]x|pmuldq|pmulld|ptest|round[ps][sd]|pcmp[ei]str|crc32|popcnt|lzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|pdep|pext|rorx|sarx|shlx|shrx|movbe)'
    ;;
  *)
    # Vector registers (MMX mm, SSE xmm, AVX ymm/zmm, AVX-512 masks) and the extension
    # instructions that name none.
    beyond='%(x|y|z)?mm[0-9]|%k[0-7]|^(emms|femms|prefetch|[slm]fence|clflush|ldmxcsr|stmxcsr|vldmxcsr|vstmxcsr|movnti|fisttp|fxsave|fxrstor|xsave|xrstor|vzero)'
    ;;
esac
"$objdump" -d -C --no-show-raw-insn "$module" | awk -v allowed="$allowed" -v beyond="$beyond" '
  /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); name = substr(name, 1, length(name) - 2); ok = name ~ allowed; next }
  /^ *[0-9a-f]+:\t/ {
    insn = $0; sub(/^ *[0-9a-f]+:\t/, "", insn)
    if (insn ~ beyond) {
      if (ok) { allowed_count++; kept[name] = 1 } else { bad++; if (bad <= 20) print "FAIL: " name ": " insn > "/dev/stderr" }
    }
  }
  END {
    for (n in kept) print "allowed: " n
    printf "%d instructions beyond the base, all in allowed functions; %d outside\n", allowed_count, bad
    exit bad > 0
  }'
