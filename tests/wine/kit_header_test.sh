#!/usr/bin/env bash
# The kit's header as Windows hosts include it: compiled as C (C99, C11, C17) and as C++ (C++11 to
# C++20), alone and after <medparam.h>, <dmo.h> or both, warnings as errors; a source that uses the
# identifiers, the handshake function and, in C++, __uuidof and IID_PPV_ARGS. Then, for each
# architecture whose identifiers the kit has (lib/<arch>/tonavex_uuid.lib), a tiny C host and a tiny
# C++ host are linked against them, and one C++ host against nothing of the kit but with
# <initguid.h> before the header.
#   kit_header_test.sh <kit dir> <work dir> (<C compiler> <C++ compiler> <arch>)...
# With --run, the hosts linked for one architecture run under Wine with the kit's module of that
# architecture, loaded from its path without registration: each creates the effect through the
# module's class factory, asks it for the kit's interfaces, reads the scale and compares the
# module's handshake answer with the header's. So identifiers that link but are not the module's
# fail here. Exits 77 where the kit has no identifiers of that architecture.
#   kit_header_test.sh --run <wine-run.sh> <prefix> <kit dir> <work dir> <arch>
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }

if [[ ${1:-} == --run ]]; then
  wine_run=$2 prefix=$3 kit=$4 work=$5 arch=$6
  [[ -f "$kit/lib/$arch/tonavex_uuid.lib" ]] || { echo "$arch: the kit has no identifiers; no hosts"; exit 77; }
  module=$kit/bin/$arch/Tonavex.dll
  [[ -f "$module" ]] || fail "the kit has no $arch module"
  failures=0
  for host in c cpp initguid; do
    exe=$work/host_${host}_$arch.exe
    [[ -f "$exe" ]] || fail "no $arch $host host in $work"
    rc=0
    out=$("$wine_run" "$prefix" "$exe" "Z:${module//\//\\}" | tr -d '\r') || rc=$?
    if ((rc)); then
      echo "FAIL: the $arch $host host exited $rc: ${out:-no output}" >&2
      failures=$((failures + 1))
    else
      echo "$arch $host: $out"
    fi
  done
  ((failures == 0)) || exit 1
  echo "kit hosts: the $arch C, C++ and <initguid.h> hosts run with the kit's $arch module"
  exit 0
fi

kit=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
cd "$work"

cat >use.c <<'EOF'
#define COBJMACROS
PREFIX
#include <tonavex/tonavex.h>
#include <stdio.h>

HRESULT UseEffect(IUnknown* unknown, DWORD* a1, DWORD* a2) {
  ITonavex* effect = NULL;
  IFxHandshake* handshake = NULL;
  LONG scale = 0;
  HRESULT hr = unknown->lpVtbl->QueryInterface(unknown, &IID_ITonavex, (void**)&effect);
  if (FAILED(hr)) return hr;
  hr = ITonavex_get_scale(effect, &scale);
  ITonavex_Release(effect);
  if (FAILED(hr)) return hr;
  hr = unknown->lpVtbl->QueryInterface(unknown, &IID_IFxHandshake, (void**)&handshake);
  if (FAILED(hr)) return hr;
  hr = IFxHandshake_Answer(handshake, 1, a1, 2, a2);
  IFxHandshake_Release(handshake);
  return hr;
}

int HandshakeMatches(void) {
  DWORD a1 = 0, a2 = 0;
  TonavexHandshakeAnswer(1, 2, &a1, &a2);
  return a1 == 0x230069CEu && a2 == 0xA10D4DC4u;
}

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

/* The effect from the module named on the command line, through its class factory: no
   registration needed. */
HRESULT CreateEffect(const char* module, IUnknown** unknown) {
  HMODULE dll = LoadLibraryA(module);
  GetClassObjectFn getClassObject = NULL;
  IClassFactory* factory = NULL;
  HRESULT hr;
  if (dll == NULL) return HRESULT_FROM_WIN32(GetLastError());
  getClassObject = (GetClassObjectFn)(void (*)(void))GetProcAddress(dll, "DllGetClassObject");
  if (getClassObject == NULL) return HRESULT_FROM_WIN32(GetLastError());
  hr = getClassObject(&CLSID_Tonavex, &IID_IClassFactory, (void**)&factory);
  if (FAILED(hr)) return hr;
  hr = IClassFactory_CreateInstance(factory, NULL, &IID_IUnknown, (void**)unknown);
  IClassFactory_Release(factory);
  return hr;
}

int main(int argc, char** argv) {
  IUnknown* unknown = NULL;
  DWORD a1 = 0, a2 = 0, e1 = 0, e2 = 0;
  HRESULT hr = CoInitialize(NULL);
  if (FAILED(hr)) return 1;
  hr = argc == 2 ? CreateEffect(argv[1], &unknown) : E_INVALIDARG;
  if (SUCCEEDED(hr)) {
    hr = UseEffect(unknown, &a1, &a2);
    unknown->lpVtbl->Release(unknown);
  }
  CoUninitialize();
  TonavexHandshakeAnswer(1, 2, &e1, &e2);
  if (SUCCEEDED(hr) && (a1 != e1 || a2 != e2)) hr = E_FAIL;
  printf("C host: 0x%08lX, answer %08lX %08lX\n", (unsigned long)hr, (unsigned long)a1, (unsigned long)a2);
  if (!HandshakeMatches()) return 2;
  return SUCCEEDED(hr) ? 0 : 3;
}
EOF

cat >use.cpp <<'EOF'
PREFIX
#include <tonavex/tonavex.h>

#include <cstdio>

template <class T>
void Release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

HRESULT UseEffect(IUnknown* unknown, DWORD* a1, DWORD* a2) {
  ITonavex* effect = nullptr;
  HRESULT hr = unknown->QueryInterface(IID_PPV_ARGS(&effect));
  if (FAILED(hr)) return hr;
  LONG scale = 0;
  hr = effect->get_scale(&scale);
  Release(effect);
  IFxHandshake* handshake = nullptr;
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(__uuidof(IFxHandshake), reinterpret_cast<void**>(&handshake));
  if (SUCCEEDED(hr)) hr = handshake->Answer(1, a1, 2, a2);
  Release(handshake);
  IMediaParams* params = nullptr;
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_PPV_ARGS(&params));
  MP_DATA intensity = 0;
  if (SUCCEEDED(hr)) hr = params->GetParam(1, &intensity);
  Release(params);
  return hr;
}

static_assert(sizeof(MP_PARAMINFO) > 0, "MP_PARAMINFO is complete");

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The effect from the module named on the command line, through its class factory: no
// registration needed.
HRESULT CreateEffect(const char* module, IUnknown** unknown) {
  const HMODULE dll = LoadLibraryA(module);
  if (dll == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  const FARPROC proc = GetProcAddress(dll, "DllGetClassObject");
  if (proc == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  const auto getClassObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void (*)()>(proc));
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(CLSID_Tonavex, IID_PPV_ARGS(&factory));
  if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_PPV_ARGS(unknown));
  Release(factory);
  return hr;
}

int main(int argc, char** argv) {
  const bool sameIid = IsEqualGUID(__uuidof(ITonavex), IID_ITonavex) && IsEqualGUID(__uuidof(IFxMerit), IID_IFxMerit) &&
                       IsEqualGUID(__uuidof(IFxEnable), IID_IFxEnable) &&
                       IsEqualGUID(__uuidof(IFxHandshake), IID_IFxHandshake) &&
                       IsEqualGUID(__uuidof(IMediaParams), IID_IMediaParams);
  DWORD a1 = 0, a2 = 0;
  TonavexHandshakeAnswer(0xFFFFFFFFu, 0x12345678u, &a1, &a2);
  if (FAILED(CoInitialize(nullptr))) return 1;
  IUnknown* unknown = nullptr;
  DWORD b1 = 0, b2 = 0;
  HRESULT hr = argc == 2 ? CreateEffect(argv[1], &unknown) : E_INVALIDARG;
  if (SUCCEEDED(hr)) hr = UseEffect(unknown, &b1, &b2);
  Release(unknown);
  CoUninitialize();
  DWORD e1 = 0, e2 = 0;
  TonavexHandshakeAnswer(1, 2, &e1, &e2);
  if (SUCCEEDED(hr) && (b1 != e1 || b2 != e2)) hr = E_FAIL;
  std::printf("C++ host: 0x%08lX, answer %08lX %08lX\n", static_cast<unsigned long>(hr), static_cast<unsigned long>(b1),
              static_cast<unsigned long>(b2));
  if (!sameIid || a1 != 0x8D32F37Du || a2 != 0xAC7B493Cu) return 2;
  return SUCCEEDED(hr) ? 0 : 3;
}
EOF

prefixes=("" "#include <medparam.h>" "#include <dmo.h>" $'#include <dmo.h>\n#include <medparam.h>')
# source_with <file> <prefix>: writes the file with the prefix in place.
source_with() { awk -v prefix="$2" '$0 == "PREFIX" { print prefix; next } { print }' "$1"; }

compile_all() {
  local cc=$1 cxx=$2 tag=$3
  for i in "${!prefixes[@]}"; do
    source_with use.c "${prefixes[$i]}" >"c_$tag$i.c"
    source_with use.cpp "${prefixes[$i]}" >"cpp_$tag$i.cpp"
    for std in c99 c11 c17; do
      "$cc" -std=$std -Wall -Wextra -Wpedantic -Werror -I"$kit/include" -c "c_$tag$i.c" -o /dev/null 2>"err_$tag.txt" ||
        { cat "err_$tag.txt" >&2; fail "$cc -std=$std after '${prefixes[$i]}'"; }
    done
    for std in c++11 c++14 c++17 c++20; do
      "$cxx" -std=$std -Wall -Wextra -Wpedantic -Werror -I"$kit/include" -c "cpp_$tag$i.cpp" -o /dev/null 2>"err_$tag.txt" ||
        { cat "err_$tag.txt" >&2; fail "$cxx -std=$std after '${prefixes[$i]}'"; }
    done
  done
}

# Linked as the project links its own Windows programs: with no runtime DLLs to carry beside them.
libs=(-static -ldmoguids -lstrmiids -lmsdmo -luuid -lole32)
# One architecture: every compilation, then the hosts where the kit has the identifiers.
check_arch() {
  local cc=$1 cxx=$2 arch=$3
  compile_all "$cc" "$cxx" "$arch"
  local uuid=$kit/lib/$arch/tonavex_uuid.lib
  [[ -f "$uuid" ]] || { echo "$arch: the kit has no identifiers; compiled only"; return 0; }
  # The C++ hosts call IMediaParams, so they keep <medparam.h> out (its slot order is not the
  # module's); the C host has it first.
  "$cc" -std=c99 -Wall -Werror -I"$kit/include" "c_${arch}1.c" "$uuid" "${libs[@]}" -o "host_c_$arch.exe" ||
    fail "the $arch C host does not link against the kit"
  "$cxx" -std=c++11 -Wall -Werror -I"$kit/include" "cpp_${arch}0.cpp" "$uuid" "${libs[@]}" -o "host_cpp_$arch.exe" ||
    fail "the $arch C++ host does not link against the kit"
  source_with use.cpp "#include <initguid.h>" >"initguid_$arch.cpp"
  "$cxx" -std=c++17 -Wall -Werror -I"$kit/include" "initguid_$arch.cpp" "${libs[@]}" -o "host_initguid_$arch.exe" ||
    fail "the $arch C++ host with <initguid.h> does not link"
}
pids=()
while (($# >= 3)); do
  check_arch "$1" "$2" "$3" &
  pids+=($!)
  shift 3
done
((${#pids[@]})) || fail "no compilers given"
for pid in "${pids[@]}"; do wait "$pid" || exit 1; done
echo "kit header: C and C++ in every listed way; the hosts link against the kit"
