// Tonavex.dll hosted by the system's COM and DMO runtime under Wine: registration as a DMO, the
// type library, creation through CoCreateInstance, every interface method called through its
// published table slot, processing, and settings that persist in the registry.

#include <windows.h>
#include <dmoreg.h>
#include <oleauto.h>
extern "C" {  // the installed dmort.h declares its functions without C linkage
#include <dmort.h>
}

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tonavex/tonavex.h"
// The installed medparam.h declares IMediaParams in another slot order; after tonavex.h it must
// stay without effect (a declaration of its own would clash with the module's).
#include <medparam.h>

namespace {

// Environment::SetUp sets this variable to kRoot before it loads the module, so that the settings
// land under a key of the test's own. The spelling must match what the module looks for, character
// by character.
constexpr char kRootVariable[] = "__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_4";
constexpr char kRoot[] = "Software\\TonavexWineModule";
// Relative to HKEY_CURRENT_USER, where ReadSetting opens it. It is kRoot plus the subkey
// "Tonavex", so a change to kRoot has to be made here as well.
constexpr char kSettingsKey[] = "Software\\TonavexWineModule\\Tonavex";

using ExportFn = HRESULT(STDAPICALLTYPE*)();

// Calls method `slot` of an interface's table. The slot numbers below follow the interfaces'
// published order, independently of the declarations the module is built from.
template <typename R = HRESULT, typename... A>
R Call(void* itf, int slot, A... args) {
  using Fn = R(STDMETHODCALLTYPE*)(void*, A...);
  // The first pointer in a COM object is the address of its method table, so one read through itf
  // gives the table. itf must not be null.
  void** table = *static_cast<void***>(itf);
  // No declared prototype converts the arguments here: the function type is built from the types
  // the caller passes. That is why the callers cast each literal. A REFERENCE_TIME takes eight
  // bytes and a DWORD four, and with the 32-bit stdcall convention a wrong width would shift the
  // later arguments and leave the stack unbalanced. A REFIID parameter is an address underneath,
  // so callers pass &IID_... for it.
  return reinterpret_cast<Fn>(table[slot])(itf, args...);
}

// The published slots, in each interface's order after IUnknown's three.
enum UnknownSlot { kQueryInterface = 0, kAddRef = 1, kRelease = 2 };
// Unassigned enumerators count on from the one before, so kPutScale is 4 and kTonavexMap is 7.
// With slots 0 to 2 that makes eight, the table size the type library test expects. In these enums
// a name inserted or moved renumbers what follows it.
enum TonavexSlot { kGetScale = 3, kPutScale, kGetProperty, kSetProperty, kTonavexMap };
enum ParamInfoSlot {
  kGetParamCount = 3, kGetParamInfo, kGetParamText, kGetNumTimeFormats, kGetSupportedTimeFormat, kGetCurrentTimeFormat
};
enum ParamsSlot { kGetParam = 3, kSetParam, kAddEnvelope, kFlushEnvelope, kSetTimeFormat };
// The setter comes first here, unlike in ITonavex, where get_scale precedes put_scale.
enum EnableSlot { kSetEnabled = 3, kGetEnabled };
enum MeritSlot { kGetMerit = 3 };
enum HandshakeSlot { kAnswer = 3 };
enum RowKernelSlot { kGetRowKernel = 3 };
enum PagesSlot { kGetPages = 3 };
// Counting on from 3, kProcessInput is 21, kProcessOutput is 22 and kLock is 23, the last of 24
// slots including IUnknown's.
enum MediaObjectSlot {
  kGetStreamCount = 3, kGetInputStreamInfo, kGetOutputStreamInfo, kGetInputType, kGetOutputType, kSetInputType,
  kSetOutputType, kGetInputCurrentType, kGetOutputCurrentType, kGetInputSizeInfo, kGetOutputSizeInfo,
  kGetInputMaxLatency, kSetInputMaxLatency, kFlush, kDiscontinuity, kAllocateStreamingResources,
  kFreeStreamingResources, kGetInputStatus, kProcessInput, kProcessOutput, kLock
};
enum InPlaceSlot { kProcess = 3, kClone, kGetLatency };
enum ClassFactorySlot { kCreateInstance = 3, kLockServer };

// Brings up COM and the module once for the whole run. The tests rely on the registration done
// here for CoCreateInstance and the DMO calls, and take exports and resources from module_.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The name holds '@', which the shell under Wine does not pass on: set in the process, before
    // the module is loaded.
    ASSERT_TRUE(SetEnvironmentVariableA(kRootVariable, kRoot));
    // SUCCEEDED also accepts S_FALSE, which CoInitialize returns when the thread is already
    // initialized.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // This reference is held until TearDown. It keeps the module mapped even when COM lets go of
    // its own, so module_ and the export addresses the tests fetch stay valid between tests.
    module_ = LoadLibraryA("Tonavex.dll");
    ASSERT_NE(module_, nullptr);
    // The step through void* keeps GCC from warning about a cast between unlike function pointer
    // types. The other GetProcAddress calls do the same.
    const auto registerServer =
        reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")));
    ASSERT_NE(registerServer, nullptr);
    // Registration writes the entries that CoCreateInstance, DMOEnum, DMOGetName and DMOGetTypes
    // look up, so it has to succeed before the first test runs.
    ASSERT_EQ(registerServer(), S_OK);
  }
  // GoogleTest calls this even when an assertion ended SetUp early, so module_ may still be null.
  // The module is released while COM is still initialized.
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
    CoUninitialize();
  }
  // Static because the tests have no pointer to the Environment object, which belongs to
  // GoogleTest once main has handed it over.
  static HMODULE module_;
};
HMODULE Environment::module_ = nullptr;

// LoadTypeLib takes a wide path, and asking the loaded module for it ensures that the library read
// is the one inside the DLL under test. The buffer starts zeroed, so a failed call gives an empty
// string.
std::wstring WideModulePath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(Environment::module_, path, MAX_PATH);
  return path;
}

// The caller owns the one reference returned. A failure is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and the pointer then stays null, so callers
// check it before use.
IUnknown* CreateEffect() {
  IUnknown* unknown = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_Tonavex, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            S_OK);
  return unknown;
}

// The reference that QueryInterface adds passes to the caller, who must release it. The final
// Release() == 0 checks in the tests fail if one is forgotten.
void* Query(IUnknown* unknown, REFIID iid) {
  void* itf = nullptr;
  EXPECT_EQ(unknown->QueryInterface(iid, &itf), S_OK);
  return itf;
}

// ---- DMO registration

TEST(DmoRuntimeTest, EnumeratesTheEffectWithItsNameAndTypes) {
  IEnumDMO* enumerator = nullptr;
  // Zero counts with null arrays put no condition on the media types, so this walks every
  // registered video effect, including ones that do not belong to this module.
  ASSERT_EQ(DMOEnum(DMOCATEGORY_VIDEO_EFFECT, 0, 0, nullptr, 0, nullptr, &enumerator), S_OK);
  bool found = false;
  CLSID clsid;
  WCHAR* name = nullptr;
  DWORD fetched = 0;
  // Next answers S_OK when it delivers the one item asked for and S_FALSE at the end of the list,
  // which ends the loop.
  while (enumerator->Next(1, &clsid, &name, &fetched) == S_OK && fetched == 1) {
    if (IsEqualGUID(clsid, CLSID_Tonavex)) {
      found = true;
      EXPECT_EQ(std::wstring(name), L"Norvale Velura");
    }
    // The enumerator allocates each name with the COM task allocator and leaves it to the caller,
    // so the names of effects that do not match are freed too.
    CoTaskMemFree(name);
  }
  enumerator->Release();
  EXPECT_TRUE(found);

  // DMOGetName takes no length and expects room for 80 characters, so this array must not be made
  // smaller.
  WCHAR friendly[80] = {};
  ASSERT_EQ(DMOGetName(CLSID_Tonavex, friendly), S_OK);
  EXPECT_EQ(std::wstring(friendly), L"Norvale Velura");

  // Room for four types, although one is expected: a second registered type then shows as a count
  // of 2 instead of being cut off by the size of the array.
  DMO_PARTIAL_MEDIATYPE in[4] = {}, out[4] = {};
  ULONG inCount = 0, outCount = 0;
  ASSERT_EQ(DMOGetTypes(CLSID_Tonavex, 4, &inCount, in, 4, &outCount, out), S_OK);
  ASSERT_EQ(inCount, 1u);
  ASSERT_EQ(outCount, 1u);
  for (const DMO_PARTIAL_MEDIATYPE& t : {in[0], out[0]}) {
    EXPECT_TRUE(IsEqualGUID(t.type, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(t.subtype, MEDIASUBTYPE_YUY2));
  }

  // A search by input type finds it too.
  const DMO_PARTIAL_MEDIATYPE yuy2 = {MEDIATYPE_Video, MEDIASUBTYPE_YUY2};
  // The first enumerator was released above, so its variable can be reused. Here one input and one
  // output type are given, and the class must have registered both to be listed.
  ASSERT_EQ(DMOEnum(DMOCATEGORY_VIDEO_EFFECT, 0, 1, &yuy2, 1, &yuy2, &enumerator), S_OK);
  found = false;
  // A null name array is allowed when the names are not wanted, so there is nothing to free in
  // this loop.
  while (enumerator->Next(1, &clsid, nullptr, &fetched) == S_OK && fetched == 1) {
    found = found || IsEqualGUID(clsid, CLSID_Tonavex);
  }
  enumerator->Release();
  EXPECT_TRUE(found);
}

// ---- type library

std::wstring Doc(ITypeInfo* info, MEMBERID id, std::wstring* name = nullptr) {
  // GetDocumentation hands over both strings, and a null BSTR stands for an empty text. They are
  // copied into std::wstring first and then freed; SysFreeString accepts null. With MEMBERID_NIL
  // as the id the texts are those of the type itself.
  BSTR n = nullptr, d = nullptr;
  EXPECT_EQ(info->GetDocumentation(id, &n, &d, nullptr, nullptr), S_OK);
  if (name != nullptr) *name = n != nullptr ? n : L"";
  std::wstring doc = d != nullptr ? d : L"";
  SysFreeString(n);
  SysFreeString(d);
  return doc;
}

// Takes two steps: the index gives a reference handle that has meaning only within info, and info
// then resolves it to a type description. The target may live in another library, as IUnknown does
// in stdole2. The caller releases the result.
ITypeInfo* ImplType(ITypeInfo* info, UINT index) {
  HREFTYPE ref = 0;
  EXPECT_EQ(info->GetRefTypeOfImplType(index, &ref), S_OK);
  ITypeInfo* target = nullptr;
  EXPECT_EQ(info->GetRefTypeInfo(ref, &target), S_OK);
  return target;
}

struct ExpectedParam {
  VARTYPE vt;        // VT_PTR with pointee, or the type passed by value
  // Compared only when vt is VT_PTR. Rows for values passed directly put VT_EMPTY here.
  VARTYPE pointee;
  USHORT flags;
};

// One row for each function of the interface, in table order. The test uses the row's index both
// to fetch the function and to work out its table offset, so the rows cannot be rearranged freely.
struct ExpectedFunc {
  const wchar_t* name;
  // The getter and setter of scale share member id 1 and are told apart by kind. The ids of the
  // other three functions end in 2, 3 and 4, their positions in the list.
  MEMBERID id;
  INVOKEKIND kind;
  const wchar_t* help;
  // The first entry is the function's own name, followed by its parameters. A lookup by member id
  // cannot separate the getter from the setter of scale, so both rows expect the same list.
  std::vector<const wchar_t*> names;  // as GetNames reports them for the member id
  std::vector<ExpectedParam> params;
};

// Goes from the outside in: library attributes, the three types, their default interfaces, and
// then each function of the custom interface. Counts and pointers that later steps index or
// dereference are checked with ASSERT, and plain values with EXPECT, so that one wrong value does
// not hide the others.
TEST(TypeLibraryTest, ModuleCarriesITonavexLibAsDescribed) {
  ITypeLib* library = nullptr;
  // Given the path of a DLL, LoadTypeLib reads the type library resource embedded in it, so no
  // separate .tlb file is involved.
  ASSERT_EQ(LoadTypeLib(WideModulePath().c_str(), &library), S_OK);
  TLIBATTR* attr = nullptr;
  // The attribute block belongs to the library and must go back through ReleaseTLibAttr. The
  // TYPEATTR and FUNCDESC blocks below have matching release calls of their own.
  ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_ITonavexLib));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  EXPECT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);  // the loader marks a library read from disk
  library->ReleaseTLibAttr(attr);
  BSTR libName = nullptr, libDoc = nullptr, helpFile = nullptr;
  // Index -1 asks for the texts of the library itself rather than of one of its types.
  ASSERT_EQ(library->GetDocumentation(-1, &libName, &libDoc, nullptr, &helpFile), S_OK);
  EXPECT_EQ(std::wstring(libName), L"ITonavexLib");
  EXPECT_EQ(std::wstring(libDoc), L"Tonavex 1.0 Type Library");
  EXPECT_EQ(helpFile, nullptr);
  SysFreeString(libName);
  SysFreeString(libDoc);

  // infos and types below have exactly three entries, so the count must hold before they are
  // indexed.
  ASSERT_EQ(library->GetTypeInfoCount(), 3u);
  struct ExpectedType {
    const wchar_t* name;
    TYPEKIND kind;
    GUID guid;
    const wchar_t* help;
  };
  // Listed in the order the library stores them. The code further down relies on it: infos[0] is
  // the effect class, infos[1] its interface and infos[2] the page class.
  const ExpectedType types[] = {
      {L"Tonavex", TKIND_COCLASS, CLSID_Tonavex, L"Tonavex Class"},
      {L"ITonavex", TKIND_DISPATCH, IID_ITonavex, L"ITonavex Interface"},
      {L"TonavexPropPage", TKIND_COCLASS, CLSID_TonavexPropPage, L"TonavexPropPage Class"},
  };
  // Each entry keeps its reference until the end of the test, where one loop releases all three.
  ITypeInfo* infos[3] = {};
  for (UINT i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(library->GetTypeInfo(i, &infos[i]), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(infos[i]->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, types[i].kind);
    EXPECT_TRUE(IsEqualGUID(ta->guid, types[i].guid));
    if (types[i].kind == TKIND_COCLASS) {
      // An exact comparison: the class must be creatable and carry no other flag, such as hidden
      // or control.
      EXPECT_EQ(ta->wTypeFlags, TYPEFLAG_FCANCREATE);
      EXPECT_EQ(ta->cImplTypes, 1);
      INT implFlags = 0;
      EXPECT_EQ(infos[i]->GetImplTypeFlags(0, &implFlags), S_OK);
      EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
    } else {
      // A dual interface is listed under its dispatch form, which is why its kind above is
      // TKIND_DISPATCH. The form with the method table is fetched separately further down.
      EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL);
    }
    infos[i]->ReleaseTypeAttr(ta);
    std::wstring name;
    EXPECT_EQ(Doc(infos[i], MEMBERID_NIL, &name), types[i].help);
    EXPECT_EQ(name, types[i].name);
  }

  // Default interfaces: ITonavex for Tonavex, IUnknown (from stdole2) for the page.
  ITypeInfo* tonavexDefault = ImplType(infos[0], 0);
  ITypeInfo* pageDefault = ImplType(infos[2], 0);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(tonavexDefault->GetTypeAttr(&ta), S_OK);
  EXPECT_TRUE(IsEqualGUID(ta->guid, IID_ITonavex));
  tonavexDefault->ReleaseTypeAttr(ta);
  ASSERT_EQ(pageDefault->GetTypeAttr(&ta), S_OK);
  EXPECT_TRUE(IsEqualGUID(ta->guid, IID_IUnknown));
  pageDefault->ReleaseTypeAttr(ta);
  ITypeLib* stdole = nullptr;
  UINT stdoleIndex = 0;
  // Asking the IUnknown description for its containing library shows where it comes from: the page
  // class refers to the standard OLE library, version 2.0, and not to a copy of IUnknown inside
  // this one.
  ASSERT_EQ(pageDefault->GetContainingTypeLib(&stdole, &stdoleIndex), S_OK);
  BSTR stdoleName = nullptr;
  ASSERT_EQ(stdole->GetDocumentation(-1, &stdoleName, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::wstring(stdoleName), L"stdole");
  SysFreeString(stdoleName);
  TLIBATTR* stdoleAttr = nullptr;
  ASSERT_EQ(stdole->GetLibAttr(&stdoleAttr), S_OK);
  EXPECT_EQ(stdoleAttr->wMajorVerNum, 2);
  EXPECT_EQ(stdoleAttr->wMinorVerNum, 0);
  stdole->ReleaseTLibAttr(stdoleAttr);
  stdole->Release();
  tonavexDefault->Release();
  pageDefault->Release();

  // The interface part of the dual interface: derives from IUnknown, 8 table slots, 5 own methods.
  HREFTYPE partnerRef = 0;
  // For a dual interface the index -1 stands for its other half. Starting from the dispatch form,
  // it leads to the custom interface whose functions are laid out in the method table.
  ASSERT_EQ(infos[1]->GetRefTypeOfImplType(static_cast<UINT>(-1), &partnerRef), S_OK);
  ITypeInfo* itf = nullptr;
  ASSERT_EQ(infos[1]->GetRefTypeInfo(partnerRef, &itf), S_OK);
  ASSERT_EQ(itf->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_INTERFACE);
  // The mask limits the comparison to these two flags: both must be set, and others may be
  // present.
  EXPECT_EQ(ta->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION), TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
  // Eight slots of four bytes, 32 in total: three from IUnknown and five of its own. This figure
  // is expected in the 4-byte slots of a SYS_WIN32 library, while oVft below is expected in
  // pointers of the running process.
  EXPECT_EQ(ta->cbSizeVft, 8 * 4);
  // The getter and the setter of scale count as two functions, so four names make five entries.
  EXPECT_EQ(ta->cFuncs, 5);
  EXPECT_EQ(ta->cImplTypes, 1);
  itf->ReleaseTypeAttr(ta);
  ITypeInfo* base = ImplType(itf, 0);
  ASSERT_EQ(base->GetTypeAttr(&ta), S_OK);
  EXPECT_TRUE(IsEqualGUID(ta->guid, IID_IUnknown));
  base->ReleaseTypeAttr(ta);
  base->Release();

  const ExpectedFunc funcs[] = {
      {L"scale", 1, INVOKE_PROPERTYGET, L"property scale", {L"scale", L"pVal"},
       {{VT_PTR, VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
      {L"scale", 1, INVOKE_PROPERTYPUT, L"property scale", {L"scale", L"pVal"}, {{VT_I4, VT_EMPTY, PARAMFLAG_FIN}}},
      {L"get_property", 0x60010002, INVOKE_FUNC, L"get intensity and variation",
       {L"get_property", L"plIntensity", L"plVariation"},
       {{VT_PTR, VT_I4, PARAMFLAG_FOUT}, {VT_PTR, VT_I4, PARAMFLAG_FOUT}}},
      {L"set_property", 0x60010003, INVOKE_FUNC, L"set intensity and variation",
       {L"set_property", L"lIntensity", L"lVariation"},
       {{VT_I4, VT_EMPTY, PARAMFLAG_FIN}, {VT_I4, VT_EMPTY, PARAMFLAG_FIN}}},
      {L"TonavexMap", 0x60010004, INVOKE_FUNC, L"calculate mapped value", {L"TonavexMap", L"pbIndex"},
       {{VT_PTR, VT_UI1, PARAMFLAG_FIN | PARAMFLAG_FOUT}}},
  };
  // The index i also fixes the table position, since the functions follow IUnknown's three slots.
  // For TonavexMap i is 4, so its offset is 7 pointers: 28 bytes in a 32-bit process and 56 in a
  // 64-bit one. Slot 7 is also the value of kTonavexMap.
  for (UINT i = 0; i < 5; ++i) {
    const ExpectedFunc& e = funcs[i];
    SCOPED_TRACE(i);
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(itf->GetFuncDesc(i, &fd), S_OK);
    EXPECT_EQ(fd->memid, e.id);
    EXPECT_EQ(fd->invkind, e.kind);
    EXPECT_EQ(fd->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(fd->callconv, CC_STDCALL);
    // The table offset in the loading process's pointers: a 64-bit process reads the SYS_WIN32
    // library with 8-byte slots.
    EXPECT_EQ(fd->oVft, static_cast<SHORT>((3 + i) * sizeof(void*)));
    // In the table form each function returns an HRESULT and the value of a property getter comes
    // back through a pointer marked as retval, as the first row of funcs shows.
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
    // The loop below runs over the expected parameters and indexes the described ones, so the
    // counts must agree first.
    ASSERT_EQ(fd->cParams, static_cast<SHORT>(e.params.size()));
    for (size_t p = 0; p < e.params.size(); ++p) {
      const ELEMDESC& ed = fd->lprgelemdescParam[p];
      EXPECT_EQ(ed.tdesc.vt, e.params[p].vt);
      // lptdesc shares a union with other members and is a valid pointer only for types such as
      // VT_PTR, so it is not touched for values passed directly.
      if (e.params[p].vt == VT_PTR) {
        EXPECT_EQ(ed.tdesc.lptdesc->vt, e.params[p].pointee);
      }
      EXPECT_EQ(ed.paramdesc.wParamFlags, e.params[p].flags);
    }
    // Four places are one more than the longest expected list, a function name with two
    // parameters, so one name too many still shows in count.
    BSTR names[4] = {};
    UINT count = 0;
    ASSERT_EQ(itf->GetNames(fd->memid, names, 4, &count), S_OK);
    ASSERT_EQ(count, e.names.size());
    for (UINT n = 0; n < count; ++n) {
      EXPECT_EQ(std::wstring(names[n]), e.names[n]);
      SysFreeString(names[n]);
    }
    BSTR funcName = nullptr, help = nullptr;
    ASSERT_EQ(itf->GetDocumentation(fd->memid, &funcName, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::wstring(funcName), e.name);
    EXPECT_EQ(std::wstring(help), e.help);
    SysFreeString(funcName);
    SysFreeString(help);
    // Released last, because the name and documentation lookups above still read fd->memid.
    itf->ReleaseFuncDesc(fd);
  }
  itf->Release();
  for (ITypeInfo* info : infos) info->Release();
  library->Release();
}

// Compares the library in the DLL with the committed file byte by byte, so that a rebuilt or
// replaced resource cannot drift from it unnoticed, even where the description test above sees no
// difference.
TEST(TypeLibraryTest, ResourceEqualsTheCommittedLibrary) {
  const char* committed = std::getenv("FX_COMMITTED_TLB");
  ASSERT_NE(committed, nullptr) << "FX_COMMITTED_TLB names resources/tonavex.tlb";
  std::FILE* file = std::fopen(committed, "rb");
  ASSERT_NE(file, nullptr) << committed;
  std::vector<unsigned char> bytes;
  // c is an int so that the byte 0xFF, read as 255, stays distinct from the negative EOF. In a
  // char the two could be confused and the file would appear to end early.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(file);

  // Type "TYPELIB" with id 1 is the resource that LoadTypeLib picks when given the bare path of a
  // module.
  HRSRC found = FindResourceA(Environment::module_, MAKEINTRESOURCEA(1), "TYPELIB");
  ASSERT_NE(found, nullptr);
  const DWORD size = SizeofResource(Environment::module_, found);
  // The pointer leads into the mapped module and needs no release. It is valid for as long as the
  // module stays loaded.
  const void* data = LockResource(LoadResource(Environment::module_, found));
  ASSERT_NE(data, nullptr);
  // The sizes must match before memcmp reads size bytes from the vector.
  ASSERT_EQ(size, bytes.size());
  EXPECT_EQ(std::memcmp(data, bytes.data(), size), 0);
}

// ---- the object and its interface tables

BYTE g_format[88];

// The returned type borrows g_format, so the next call overwrites the format of every type built
// earlier, and the result must not go to MoFreeMediaType, which would try to free that static
// array. The 88 bytes are a VIDEOINFOHEADER, whose bitmap header starts at offset 48.
DMO_MEDIA_TYPE Yuy2Type(LONG width, LONG height) {
  std::memset(g_format, 0, sizeof(g_format));
  auto* vih = reinterpret_cast<BYTE*>(g_format);
  // YUY2 stores two bytes for each pixel, so a 32 by 4 frame takes 32 * 2 * 4 = 256 bytes.
  const DWORD image = static_cast<DWORD>(width * 2 * height);
  // Header size, width and height are three consecutive four-byte fields and fill offsets 48 to
  // 59, so the two-byte fields follow at 60.
  const DWORD header[] = {40, static_cast<DWORD>(width), static_cast<DWORD>(height)};
  std::memcpy(vih + 48, header, sizeof(header));
  const WORD planesAndBits[] = {1, 16};
  std::memcpy(vih + 60, planesAndBits, sizeof(planesAndBits));
  // These fill offsets 64 to 71. The fields after them and the 48 bytes in front stay zero from
  // the memset above.
  const DWORD compressionAndSize[] = {0x32595559, image};
  std::memcpy(vih + 64, compressionAndSize, sizeof(compressionAndSize));
  DMO_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_YUY2;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = image;
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = sizeof(g_format);
  type.pbFormat = g_format;
  return type;
}

// A media buffer whose reference count is there to be read by the tests. Release does not delete
// the object, which lives as a member of SlotObject, so refs shows whether the effect is holding
// on to it: 1 when it is not, 2 while it keeps it as input.
class Buffer : public IMediaBuffer {
 public:
  // The capacity is the size of bytes_ and stays fixed, while length_ is how much of it counts as
  // data. An output buffer starts with length 0, so a full length after processing shows that the
  // effect called SetLength.
  explicit Buffer(DWORD capacity, DWORD length = 0) : bytes_(capacity), length_(length) {}
  virtual ~Buffer() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMediaBuffer)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
  HRESULT STDMETHODCALLTYPE SetLength(DWORD length) override {
    length_ = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* max) override {
    *max = static_cast<DWORD>(bytes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** data, DWORD* length) override {
    // A caller may ask for just one of the two values and pass null for the other.
    if (data != nullptr) *data = bytes_.data();
    if (length != nullptr) *length = length_;
    return S_OK;
  }
  std::vector<BYTE> bytes_;
  DWORD length_;
  // Starts at 1 for the owner in the test. The count is a plain long, so the buffer is meant for
  // use from one thread.
  long refs = 1;
};

struct MapRow {
  const char* name;
  IID iid;
};

// Checks the COM identity rule: whichever interface is asked for IUnknown, the same pointer must
// come back. Each query is paired with a release, since the last line expects the count to reach
// exactly 0.
TEST(EffectObjectTest, AnswersItsInterfaceMapWithOneIdentity) {
  IUnknown* unknown = CreateEffect();
  ASSERT_NE(unknown, nullptr);
  const MapRow rows[] = {
      {"ITonavex", IID_ITonavex},
      {"IMediaObject", IID_IMediaObject},
      {"IMediaObjectInPlace", IID_IMediaObjectInPlace},
      {"IFxEnable", IID_IFxEnable},
      {"ISpecifyPropertyPages", IID_ISpecifyPropertyPages},
      {"IMediaParamInfo", IID_IMediaParamInfo},
      {"IMediaParams", IID_IMediaParams},
      {"IFxHandshake", IID_IFxHandshake},
      {"IFxMerit", IID_IFxMerit},
      {"IFxRowKernel", IID_IFxRowKernel},
  };
  void* tonavex = Query(unknown, IID_ITonavex);
  EXPECT_EQ(static_cast<void*>(unknown), tonavex);  // the identity is the ITonavex pointer
  for (const MapRow& row : rows) {
    SCOPED_TRACE(row.name);
    void* itf = Query(unknown, row.iid);
    ASSERT_NE(itf, nullptr);
    // IUnknown's three slots of every interface lead to the one object.
    void* identity = nullptr;
    // Goes through slot 0 of the interface itself, not through the C++ declaration, so a table
    // with misplaced IUnknown slots is caught here.
    EXPECT_EQ(Call(itf, kQueryInterface, &IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity, tonavex);
    // With one shared count, unknown, tonavex, itf and identity hold 4 references at this point.
    // AddRef then answers 5 and the Release after it 4, which is up - 1. The two releases below
    // bring the count back to 2 for the next row.
    const ULONG up = Call<ULONG>(itf, kAddRef);
    EXPECT_EQ(Call<ULONG>(itf, kRelease), up - 1);
    Call<ULONG>(identity, kRelease);
    Call<ULONG>(itf, kRelease);
  }
  // Starts as a non-null value, so finding null afterwards proves that the failed query cleared
  // it. The class factory tests use the same trick.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(unknown->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  static_cast<IUnknown*>(tonavex)->Release();
  EXPECT_EQ(unknown->Release(), 0u);
}

// Every method of every interface, called through the slot its interface publishes. One row per
// call: the interface, the slot, the method's name, the state the object is brought to first, and
// the call with what it must answer. Each row runs on an object of its own, so that one failure
// stays one failure.
enum class Given {
  kNew,      // a new object
  kTyped,    // YUY2 set on both streams
  kHolding,  // typed, and holding an input buffer
};

// Carries one effect with everything a row of the slot table needs: media type, buffers, cached
// interfaces and variables for answers. It cannot be copied, because it owns references and the
// effect may be holding the address of its input buffer.
class SlotObject {
 public:
  static constexpr LONG kWidth = 32;
  static constexpr LONG kHeight = 4;
  static constexpr DWORD kFrameBytes = kWidth * 2 * kHeight;

  SlotObject() : type(Yuy2Type(kWidth, kHeight)), input(kFrameBytes, kFrameBytes), output(kFrameBytes) {
    unknown = CreateEffect();
    // The product wraps at 256: index 51 gives 255 and index 52 gives 4. As 5 is odd and the frame
    // has 256 bytes, each byte value appears exactly once, so a curve that changes any value
    // changes the frame.
    for (DWORD i = 0; i < kFrameBytes; ++i) input.bytes_[i] = static_cast<BYTE>(i * 5);
    // Kept apart from the input buffer so that rows can compare against, or start again from, the
    // frame as it was.
    original = input.bytes_;
  }
  // Drops the cached interfaces first and then the creating reference, which must be the last one.
  // This makes each row a leak check as well. The buffers are destroyed after this body has run,
  // so an effect that still holds the input can release it while it exists.
  ~SlotObject() {
    for (const auto& [iid, itf] : interfaces) {
      if (itf != nullptr) Call<ULONG>(itf, kRelease);
    }
    if (unknown != nullptr) {
      EXPECT_EQ(unknown->Release(), 0u);
    }
  }
  SlotObject(const SlotObject&) = delete;
  SlotObject& operator=(const SlotObject&) = delete;

  // Asks the effect once per interface and keeps the reference for the destructor, so callers must
  // not release what they get. The list stores the address of iid, which therefore has to outlive
  // this object, as the global IID constants do. A failed query is remembered as null.
  void* Itf(const IID& iid) {
    for (const auto& [known, itf] : interfaces) {
      if (IsEqualGUID(*known, iid)) return itf;
    }
    void* itf = Query(unknown, iid);
    interfaces.emplace_back(&iid, itf);
    return itf;
  }
  void* Object() { return Itf(IID_IMediaObject); }
  // Brings a new effect to the state that a row names. The input type is set before the output
  // type, and an input buffer is handed over only after both.
  void Bring(Given given) {
    if (given == Given::kNew) return;
    EXPECT_EQ(Call(Object(), kSetInputType, static_cast<DWORD>(0), static_cast<const DMO_MEDIA_TYPE*>(&type),
                   static_cast<DWORD>(0)),
              S_OK);
    EXPECT_EQ(Call(Object(), kSetOutputType, static_cast<DWORD>(0), static_cast<const DMO_MEDIA_TYPE*>(&type),
                   static_cast<DWORD>(0)),
              S_OK);
    if (given == Given::kHolding) HoldInput();
  }
  // Intensity 30, Variation -9: a curve that moves the test frame's bytes.
  void SetCurve() { EXPECT_EQ(Call(Itf(IID_ITonavex), kSetProperty, static_cast<LONG>(30), static_cast<LONG>(-9)), S_OK); }
  // Without the time flags in inputFlags the start and length carry no meaning, which is why they
  // default to 0. The check on refs confirms that the effect took a reference of its own instead
  // of copying the frame and letting go.
  void HoldInput(DWORD inputFlags = 0, REFERENCE_TIME start = 0, REFERENCE_TIME length = 0) {
    EXPECT_EQ(Call(Object(), kProcessInput, static_cast<DWORD>(0), static_cast<IMediaBuffer*>(&input), inputFlags,
                   start, length),
              S_OK);
    EXPECT_EQ(input.refs, 2);
  }
  // Leaves the raw status in flags, so that a row can look at the exact value after this call.
  bool Accepting() {
    EXPECT_EQ(Call(Object(), kGetInputStatus, static_cast<DWORD>(0), &flags), S_OK);
    return flags == static_cast<DWORD>(DMO_INPUT_STATUSF_ACCEPT_DATA);
  }
  // The held input through ProcessOutput into `output`.
  HRESULT ProcessOutput(int slot, DMO_OUTPUT_DATA_BUFFER* out, DWORD* status) {
    // The output structure borrows the buffer and takes no reference. In the call below, 0 is the
    // flags argument and 1 the number of output structures.
    out->pBuffer = &output;
    return Call(Object(), slot, static_cast<DWORD>(0), static_cast<DWORD>(1), out, status);
  }
  // The caller fills frame with kFrameBytes bytes beforehand, because the effect reads and
  // overwrites them where they are.
  void ProcessInPlace(void* inPlace, int slot) {
    EXPECT_EQ(Call(inPlace, slot, static_cast<ULONG>(kFrameBytes), frame.data(), static_cast<REFERENCE_TIME>(0),
                   static_cast<DWORD>(DMO_INPLACE_NORMAL)),
              S_OK);
  }

  IUnknown* unknown = nullptr;
  std::vector<std::pair<const IID*, void*>> interfaces;
  DMO_MEDIA_TYPE type;
  Buffer input;
  Buffer output;
  std::vector<BYTE> original;
  std::vector<BYTE> frame;
  // The starting values -1 here and 9 in flags differ from the answers the rows expect, so a
  // method that returns S_OK without writing its result is noticed.
  LONG value = -1;
  LONG second = -1;
  DWORD flags = 9;
  REFERENCE_TIME latency = 0;
};

// One row of the table below. The call is a plain function pointer, so its lambda cannot capture
// anything and gets the object, the interface and the slot as arguments.
struct SlotCall {
  const char* interfaceName;
  const IID* iid;
  int slot;
  const char* method;
  Given given;
  void (*call)(SlotObject& o, void* itf, int slot);
};
// GoogleTest finds this through argument-dependent lookup and uses it to print the parameter of a
// failing test, where it would otherwise dump the raw bytes of the struct. It must stay in the
// namespace of SlotCall.
void PrintTo(const SlotCall& c, std::ostream* os) { *os << c.interfaceName << "::" << c.method << " at slot " << c.slot; }

// In each row the slot argument is the method under test, and the helper calls around it use the
// named constants. The method text also becomes part of the test name, so it must be unique within
// its interface; the second row for Flush is called Flush_holding for that reason.
const SlotCall kSlotCalls[] = {
    {"ITonavex", &IID_ITonavex, kPutScale, "put_scale", Given::kNew,
     [](SlotObject& o, void* t, int slot) {
       EXPECT_EQ(Call(t, slot, static_cast<LONG>(61)), S_OK);
       // A setter can only be judged by reading the value back through its getter. The next row
       // makes the same round trip with the getter as the slot under test.
       EXPECT_EQ(Call(t, kGetScale, &o.value), S_OK);
       EXPECT_EQ(o.value, 61);
     }},
    {"ITonavex", &IID_ITonavex, kGetScale, "get_scale", Given::kNew,
     [](SlotObject& o, void* t, int slot) {
       EXPECT_EQ(Call(t, kPutScale, static_cast<LONG>(61)), S_OK);
       EXPECT_EQ(Call(t, slot, &o.value), S_OK);
       EXPECT_EQ(o.value, 61);
     }},
    {"ITonavex", &IID_ITonavex, kSetProperty, "set_property", Given::kNew,
     [](SlotObject& o, void* t, int slot) {
       EXPECT_EQ(Call(t, slot, static_cast<LONG>(30), static_cast<LONG>(-9)), S_OK);
       EXPECT_EQ(Call(t, kGetProperty, &o.value, &o.second), S_OK);
       EXPECT_EQ(o.value, 30);
       EXPECT_EQ(o.second, -9);
     }},
    {"ITonavex", &IID_ITonavex, kGetProperty, "get_property", Given::kNew,
     [](SlotObject& o, void* t, int slot) {
       o.SetCurve();
       EXPECT_EQ(Call(t, slot, &o.value, &o.second), S_OK);
       EXPECT_EQ(o.value, 30);
       EXPECT_EQ(o.second, -9);
     }},
    {"ITonavex", &IID_ITonavex, kTonavexMap, "TonavexMap", Given::kNew,
     [](SlotObject& o, void* t, int slot) {
       o.SetCurve();
       BYTE mapped = 60;
       EXPECT_EQ(Call(t, slot, &mapped), S_OK);
       EXPECT_NE(mapped, 60);  // a curve of intensity 30 moves a mid-dark value
     }},

    {"IMediaParamInfo", &IID_IMediaParamInfo, kGetParamCount, "GetParamCount", Given::kNew,
     [](SlotObject&, void* info, int slot) {
       DWORD count = 0;
       EXPECT_EQ(Call(info, slot, &count), S_OK);
       EXPECT_EQ(count, 3u);
     }},
    {"IMediaParamInfo", &IID_IMediaParamInfo, kGetParamInfo, "GetParamInfo", Given::kNew,
     [](SlotObject&, void* info, int slot) {
       MP_PARAMINFO paramInfo{};
       EXPECT_EQ(Call(info, slot, static_cast<DWORD>(0), &paramInfo), S_OK);
       // The effect has three parameters with indices 0 to 2, so 3 is the first index that must be
       // refused.
       EXPECT_EQ(Call(info, slot, static_cast<DWORD>(3), &paramInfo), E_INVALIDARG);
     }},
    {"IMediaParamInfo", &IID_IMediaParamInfo, kGetParamText, "GetParamText", Given::kNew,
     [](SlotObject&, void* info, int slot) {
       WCHAR* text = nullptr;
       EXPECT_EQ(Call(info, slot, static_cast<DWORD>(0), &text), E_NOTIMPL);
     }},
    {"IMediaParamInfo", &IID_IMediaParamInfo, kGetNumTimeFormats, "GetNumTimeFormats", Given::kNew,
     [](SlotObject&, void* info, int slot) {
       DWORD count = 7;
       EXPECT_EQ(Call(info, slot, &count), S_OK);
       EXPECT_EQ(count, 0u);
     }},
    {"IMediaParamInfo", &IID_IMediaParamInfo, kGetSupportedTimeFormat, "GetSupportedTimeFormat", Given::kNew,
     [](SlotObject&, void* info, int slot) {
       GUID format{};
       EXPECT_EQ(Call(info, slot, static_cast<DWORD>(0), &format), E_NOTIMPL);
     }},
    {"IMediaParamInfo", &IID_IMediaParamInfo, kGetCurrentTimeFormat, "GetCurrentTimeFormat", Given::kNew,
     [](SlotObject&, void* info, int slot) {
       GUID format{};
       MP_TIMEDATA timeData = 0;
       EXPECT_EQ(Call(info, slot, &format, &timeData), E_NOTIMPL);
     }},

    {"IMediaParams", &IID_IMediaParams, kGetParam, "GetParam", Given::kNew,
     [](SlotObject& o, void* params, int slot) {
       o.SetCurve();
       MP_DATA data = 0;
       EXPECT_EQ(Call(params, slot, static_cast<DWORD>(1), &data), S_OK);
       // SetCurve stores intensity 30 and variation -9, so this answer ties index 1 to the
       // intensity. The next row ties index 2 to the variation.
       EXPECT_EQ(data, 30.0f);
     }},
    {"IMediaParams", &IID_IMediaParams, kSetParam, "SetParam", Given::kNew,
     [](SlotObject& o, void* params, int slot) {
       EXPECT_EQ(Call(params, slot, static_cast<DWORD>(2), static_cast<MP_DATA>(-20.75f)), S_OK);
       EXPECT_EQ(Call(o.Itf(IID_ITonavex), kGetProperty, &o.value, &o.second), S_OK);
       EXPECT_EQ(o.second, -20);  // truncated toward zero
     }},
    {"IMediaParams", &IID_IMediaParams, kAddEnvelope, "AddEnvelope", Given::kNew,
     [](SlotObject&, void* params, int slot) {
       // The null pointer is cast because Call deduces the type of each argument, and a bare
       // nullptr or 0 would be deduced as something other than a pointer to the data.
       EXPECT_EQ(Call(params, slot, static_cast<DWORD>(0), static_cast<DWORD>(0), static_cast<void*>(nullptr)),
                 E_NOTIMPL);
     }},
    {"IMediaParams", &IID_IMediaParams, kFlushEnvelope, "FlushEnvelope", Given::kNew,
     [](SlotObject&, void* params, int slot) {
       EXPECT_EQ(Call(params, slot, static_cast<DWORD>(0), static_cast<REFERENCE_TIME>(0),
                      static_cast<REFERENCE_TIME>(1)),
                 E_NOTIMPL);
     }},
    {"IMediaParams", &IID_IMediaParams, kSetTimeFormat, "SetTimeFormat", Given::kNew,
     [](SlotObject&, void* params, int slot) {
       // This method takes its GUID by value, not by address as QueryInterface does, so the 16
       // bytes themselves are passed.
       EXPECT_EQ(Call(params, slot, GUID_NULL, static_cast<MP_TIMEDATA>(0)), E_NOTIMPL);
     }},

    {"IFxEnable", &IID_IFxEnable, kGetEnabled, "GetEnabled", Given::kNew,
     [](SlotObject&, void* enable, int slot) {
       DWORD enabled = 0;
       EXPECT_EQ(Call(enable, slot, &enabled), S_OK);
       EXPECT_EQ(enabled, 1u);
     }},
    {"IFxEnable", &IID_IFxEnable, kSetEnabled, "SetEnabled", Given::kNew,
     [](SlotObject&, void* enable, int slot) {
       // A value other than 0 and 1 shows that the number is kept as given and not reduced to a
       // plain on or off.
       EXPECT_EQ(Call(enable, slot, static_cast<DWORD>(5)), S_OK);
       DWORD enabled = 0;
       EXPECT_EQ(Call(enable, kGetEnabled, &enabled), S_OK);
       EXPECT_EQ(enabled, 5u);
     }},

    {"IFxMerit", &IID_IFxMerit, kGetMerit, "GetMerit", Given::kNew,
     [](SlotObject&, void* merit, int slot) {
       DWORD meritValue = 7;
       EXPECT_EQ(Call(merit, slot, &meritValue), S_OK);
       EXPECT_EQ(meritValue, 0u);  // no "Merit" stored
     }},
    {"IFxHandshake", &IID_IFxHandshake, kAnswer, "Answer", Given::kNew,
     [](SlotObject&, void* handshake, int slot) {
       DWORD answer1 = 0, answer2 = 0xABCD;
       // The missing first pointer must make the whole call fail: the second answer has a valid
       // address and still has to keep its old value.
       EXPECT_EQ(Call(handshake, slot, static_cast<DWORD>(1), static_cast<DWORD*>(nullptr), static_cast<DWORD>(2),
                      &answer2),
                 E_POINTER);
       EXPECT_EQ(answer2, 0xABCDu);
       EXPECT_EQ(Call(handshake, slot, static_cast<DWORD>(1), &answer1, static_cast<DWORD>(2), &answer2), S_OK);
     }},
    {"IFxRowKernel", &IID_IFxRowKernel, kGetRowKernel, "GetRowKernel", Given::kNew,
     [](SlotObject&, void* kernel, int slot) {
       DWORD fixedPoint = 7;
       char variant[16] = {};
       EXPECT_EQ(Call(kernel, slot, &fixedPoint, variant, static_cast<DWORD>(sizeof variant)), S_OK);
       EXPECT_LE(fixedPoint, 1u);
       EXPECT_NE(variant[0], '\0');
       // With a capacity of 0 there is no room even for the terminating null, so the call is
       // refused although the pointer itself is valid.
       EXPECT_EQ(Call(kernel, slot, &fixedPoint, variant, static_cast<DWORD>(0)), E_INVALIDARG);
     }},
    {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages, kGetPages, "GetPages", Given::kNew,
     [](SlotObject&, void* pages, int slot) {
       CAUUID uuids{};
       EXPECT_EQ(Call(pages, slot, &uuids), S_OK);
       ASSERT_EQ(uuids.cElems, 1u);
       EXPECT_TRUE(IsEqualGUID(uuids.pElems[0], CLSID_TonavexPropPage));
       // The object allocates the array of page identifiers with the COM task allocator, and the
       // caller has to free it.
       CoTaskMemFree(uuids.pElems);
     }},

    {"IMediaObject", &IID_IMediaObject, kGetStreamCount, "GetStreamCount", Given::kNew,
     [](SlotObject&, void* object, int slot) {
       DWORD in = 0, out = 0;
       EXPECT_EQ(Call(object, slot, &in, &out), S_OK);
       EXPECT_EQ(in, 1u);
       EXPECT_EQ(out, 1u);
     }},
    {"IMediaObject", &IID_IMediaObject, kGetInputStreamInfo, "GetInputStreamInfo", Given::kNew,
     [](SlotObject& o, void* object, int slot) {
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), &o.flags), S_OK);
       EXPECT_EQ(o.flags, 0u);
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(1), &o.flags), DMO_E_INVALIDSTREAMINDEX);
     }},
    {"IMediaObject", &IID_IMediaObject, kGetOutputStreamInfo, "GetOutputStreamInfo", Given::kNew,
     [](SlotObject& o, void* object, int slot) {
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), &o.flags), S_OK);
       EXPECT_EQ(o.flags, 0u);
     }},
    {"IMediaObject", &IID_IMediaObject, kGetInputType, "GetInputType", Given::kNew,
     [](SlotObject&, void* object, int slot) {
       DMO_MEDIA_TYPE offered{};
       // The arguments are the stream index and then the type index: stream 0 exists, but type 1
       // lies past the end of its list. The next row turns them around, so the stream index is the
       // one at fault and the error differs.
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), static_cast<DWORD>(1), &offered), DMO_E_NO_MORE_ITEMS);
     }},
    {"IMediaObject", &IID_IMediaObject, kGetOutputType, "GetOutputType", Given::kNew,
     [](SlotObject&, void* object, int slot) {
       DMO_MEDIA_TYPE offered{};
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(1), static_cast<DWORD>(0), &offered), DMO_E_INVALIDSTREAMINDEX);
     }},
    {"IMediaObject", &IID_IMediaObject, kGetInputCurrentType, "GetInputCurrentType", Given::kNew,
     [](SlotObject&, void* object, int slot) {
       DMO_MEDIA_TYPE current{};
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), &current), DMO_E_TYPE_NOT_SET);
     }},
    {"IMediaObject", &IID_IMediaObject, kGetOutputCurrentType, "GetOutputCurrentType", Given::kNew,
     [](SlotObject&, void* object, int slot) {
       DMO_MEDIA_TYPE current{};
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), &current), DMO_E_TYPE_NOT_SET);
     }},
    {"IMediaObject", &IID_IMediaObject, kSetInputType, "SetInputType", Given::kNew,
     [](SlotObject& o, void* object, int slot) {
       DMO_MEDIA_TYPE current{};
       // With the test-only flag the effect says whether it would take the type but stores
       // nothing, as the following query confirms. The same call without the flag then sets it.
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), static_cast<const DMO_MEDIA_TYPE*>(&o.type),
                      static_cast<DWORD>(DMO_SET_TYPEF_TEST_ONLY)),
                 S_OK);
       EXPECT_EQ(Call(object, kGetInputCurrentType, static_cast<DWORD>(0), &current), DMO_E_TYPE_NOT_SET)
           << "only tested";
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), static_cast<const DMO_MEDIA_TYPE*>(&o.type),
                      static_cast<DWORD>(0)),
                 S_OK);
       EXPECT_EQ(Call(object, kGetInputCurrentType, static_cast<DWORD>(0), &current), S_OK);
       EXPECT_EQ(current.lSampleSize, SlotObject::kFrameBytes);
       EXPECT_EQ(current.cbFormat, 88u);
       // The answer carries a format block of its own that the caller must free. The type held in
       // o.type must not be freed this way, because its format is the static g_format.
       MoFreeMediaType(&current);
       EXPECT_EQ(Call(object, kGetOutputCurrentType, static_cast<DWORD>(0), &current), DMO_E_TYPE_NOT_SET)
           << "output still open";
     }},
    {"IMediaObject", &IID_IMediaObject, kSetOutputType, "SetOutputType", Given::kNew,
     [](SlotObject& o, void* object, int slot) {
       EXPECT_EQ(Call(object, kSetInputType, static_cast<DWORD>(0), static_cast<const DMO_MEDIA_TYPE*>(&o.type),
                      static_cast<DWORD>(0)),
                 S_OK);
       DMO_MEDIA_TYPE current{};
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), static_cast<const DMO_MEDIA_TYPE*>(&o.type),
                      static_cast<DWORD>(0)),
                 S_OK);
       EXPECT_EQ(Call(object, kGetOutputCurrentType, static_cast<DWORD>(0), &current), S_OK);
       MoFreeMediaType(&current);
     }},
    {"IMediaObject", &IID_IMediaObject, kGetInputSizeInfo, "GetInputSizeInfo", Given::kTyped,
     [](SlotObject&, void* object, int slot) {
       DWORD size = 0, lookahead = 9, alignment = 0;
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), &size, &lookahead, &alignment), S_OK);
       EXPECT_EQ(size, SlotObject::kFrameBytes);
       EXPECT_EQ(lookahead, 0u);
       EXPECT_EQ(alignment, 1u);
     }},
    {"IMediaObject", &IID_IMediaObject, kGetOutputSizeInfo, "GetOutputSizeInfo", Given::kTyped,
     [](SlotObject&, void* object, int slot) {
       DWORD size = 0, alignment = 0;
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), &size, &alignment), S_OK);
       EXPECT_EQ(size, SlotObject::kFrameBytes);
       EXPECT_EQ(alignment, 1u);
     }},
    {"IMediaObject", &IID_IMediaObject, kGetInputMaxLatency, "GetInputMaxLatency", Given::kTyped,
     [](SlotObject& o, void* object, int slot) {
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), &o.latency), E_NOTIMPL);
     }},
    {"IMediaObject", &IID_IMediaObject, kSetInputMaxLatency, "SetInputMaxLatency", Given::kTyped,
     [](SlotObject&, void* object, int slot) {
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), static_cast<REFERENCE_TIME>(0)), E_NOTIMPL);
     }},
    {"IMediaObject", &IID_IMediaObject, kFlush, "Flush", Given::kTyped,
     [](SlotObject&, void* object, int slot) { EXPECT_EQ(Call(object, slot), S_OK); }},
    {"IMediaObject", &IID_IMediaObject, kDiscontinuity, "Discontinuity", Given::kTyped,
     [](SlotObject&, void* object, int slot) { EXPECT_EQ(Call(object, slot, static_cast<DWORD>(5)), S_OK); }},
    {"IMediaObject", &IID_IMediaObject, kAllocateStreamingResources, "AllocateStreamingResources", Given::kTyped,
     [](SlotObject&, void* object, int slot) { EXPECT_EQ(Call(object, slot), S_OK); }},
    {"IMediaObject", &IID_IMediaObject, kGetInputStatus, "GetInputStatus", Given::kTyped,
     [](SlotObject& o, void* object, int slot) {
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), &o.flags), S_OK);
       EXPECT_EQ(o.flags, static_cast<DWORD>(DMO_INPUT_STATUSF_ACCEPT_DATA));
     }},
    {"IMediaObject", &IID_IMediaObject, kProcessInput, "ProcessInput", Given::kTyped,
     [](SlotObject& o, void* object, int slot) {
       EXPECT_EQ(Call(object, slot, static_cast<DWORD>(0), static_cast<IMediaBuffer*>(&o.input),
                      static_cast<DWORD>(DMO_INPUT_DATA_BUFFERF_TIME), static_cast<REFERENCE_TIME>(1000),
                      static_cast<REFERENCE_TIME>(400)),
                 S_OK);
       EXPECT_EQ(o.input.refs, 2);
       // Accepting also fetches the status into o.flags, so it must run before the next line looks
       // at the exact value.
       EXPECT_FALSE(o.Accepting());
       EXPECT_EQ(o.flags, 0u);
     }},
    {"IMediaObject", &IID_IMediaObject, kProcessOutput, "ProcessOutput", Given::kTyped,
     [](SlotObject& o, void*, int slot) {
       o.SetCurve();
       // The row starts from kTyped instead of kHolding because Bring passes no time, while this
       // one needs a start of 1000 and a length of 400 to find again in the output.
       o.HoldInput(DMO_INPUT_DATA_BUFFERF_TIME, 1000, 400);
       DMO_OUTPUT_DATA_BUFFER outputs[1] = {};
       DWORD status = 9;
       EXPECT_EQ(o.ProcessOutput(slot, outputs, &status), S_OK);
       EXPECT_EQ(status, 0u);
       EXPECT_EQ(o.output.length_, SlotObject::kFrameBytes);
       // The input was marked with the start time flag alone, yet the output is expected to carry
       // the length flag too.
       EXPECT_EQ(outputs[0].dwStatus,
                 static_cast<DWORD>(DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH));
       EXPECT_EQ(outputs[0].rtTimestamp, 1000);
       EXPECT_EQ(outputs[0].rtTimelength, 400);
       // Once the frame has been processed the effect must let go of the input buffer, which
       // brings the count from 2 back to 1.
       EXPECT_EQ(o.input.refs, 1);
       EXPECT_NE(o.output.bytes_, o.original);
     }},
    {"IMediaObject", &IID_IMediaObject, kFlush, "Flush_holding", Given::kHolding,
     [](SlotObject& o, void* object, int slot) {
       // Flushing discards the held input without producing output: the buffer is released and the
       // effect accepts new data again. FreeStreamingResources is held to the same result below.
       EXPECT_EQ(Call(object, slot), S_OK);
       EXPECT_EQ(o.input.refs, 1);
       EXPECT_TRUE(o.Accepting());
     }},
    {"IMediaObject", &IID_IMediaObject, kFreeStreamingResources, "FreeStreamingResources", Given::kHolding,
     [](SlotObject& o, void* object, int slot) {
       EXPECT_EQ(Call(object, slot), S_OK);
       EXPECT_EQ(o.input.refs, 1);
       EXPECT_TRUE(o.Accepting());
     }},
    {"IMediaObject", &IID_IMediaObject, kLock, "Lock", Given::kNew,
     [](SlotObject&, void* object, int slot) {
       // Locking and unlocking come as a pair on one thread, so the object is free again before
       // SlotObject releases it.
       EXPECT_EQ(Call(object, slot, static_cast<LONG>(1)), S_OK);
       EXPECT_EQ(Call(object, slot, static_cast<LONG>(0)), S_OK);
     }},

    {"IMediaObjectInPlace", &IID_IMediaObjectInPlace, kProcess, "Process", Given::kTyped,
     [](SlotObject& o, void* inPlace, int slot) {
       // The same frame from buffer to buffer first, for the bytes to compare with.
       o.SetCurve();
       // The effect is typed but holds nothing yet, and the buffered run consumes this input, so
       // none is pending when the in-place run starts.
       o.HoldInput();
       DMO_OUTPUT_DATA_BUFFER outputs[1] = {};
       DWORD status = 0;
       ASSERT_EQ(o.ProcessOutput(kProcessOutput, outputs, &status), S_OK);
       // The in-place call overwrites the frame, so it is filled from the original before each of
       // the two runs. Otherwise the second run would start from bytes that are already mapped.
       o.frame = o.original;
       o.ProcessInPlace(inPlace, slot);
       EXPECT_EQ(o.frame, o.output.bytes_) << "the same bytes as from buffer to buffer";
       // Processing switched off leaves the frame as it was.
       EXPECT_EQ(Call(o.Itf(IID_IFxEnable), kSetEnabled, static_cast<DWORD>(0)), S_OK);
       o.frame = o.original;
       o.ProcessInPlace(inPlace, slot);
       EXPECT_EQ(o.frame, o.original);
     }},
    {"IMediaObjectInPlace", &IID_IMediaObjectInPlace, kClone, "Clone", Given::kNew,
     [](SlotObject&, void* inPlace, int slot) {
       void* clone = nullptr;
       EXPECT_EQ(Call(inPlace, slot, &clone), E_NOTIMPL);
     }},
    {"IMediaObjectInPlace", &IID_IMediaObjectInPlace, kGetLatency, "GetLatency", Given::kNew,
     [](SlotObject& o, void* inPlace, int slot) { EXPECT_EQ(Call(inPlace, slot, &o.latency), E_NOTIMPL); }},
};

class SlotTest : public ::testing::TestWithParam<SlotCall> {};

// The object is built inside the test body, so the reference check in its destructor counts
// towards this same test. The null checks come before Bring, which would call through the
// pointers.
TEST_P(SlotTest, AnswersFromItsPublishedSlot) {
  const SlotCall& row = GetParam();
  SlotObject object;
  ASSERT_NE(object.unknown, nullptr);
  void* itf = object.Itf(*row.iid);
  ASSERT_NE(itf, nullptr);
  object.Bring(row.given);
  row.call(object, itf, row.slot);
}

// GoogleTest requires unique names made of letters, digits and underscores, such as
// IMediaParams_SetParam. A duplicate or another character stops the run at startup.
INSTANTIATE_TEST_SUITE_P(EveryMethod, SlotTest, ::testing::ValuesIn(kSlotCalls),
                         [](const ::testing::TestParamInfo<SlotCall>& call) {
                           return std::string(call.param.interfaceName) + "_" + call.param.method;
                         });

// Exercises the factory directly through the DLL's exports, without COM in between. The unload
// answers concern the whole module, so they hold only if earlier tests have released all their
// objects.
TEST(EffectObjectTest, ClassFactoryAnswersFromItsPublishedSlots) {
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const auto getClassObject = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(Environment::module_, "DllGetClassObject")));
  const auto canUnload =
      reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(Environment::module_, "DllCanUnloadNow")));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnload, nullptr);
  void* none = reinterpret_cast<void*>(1);
  // The page class has a place in the type library but is not served by this DLL, so its factory
  // is refused and the result cleared.
  EXPECT_EQ(getClassObject(CLSID_TonavexPropPage, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);

  void* factory = nullptr;
  ASSERT_EQ(getClassObject(CLSID_Tonavex, IID_IClassFactory, &factory), S_OK);
  void* object = nullptr;
  EXPECT_EQ(Call(factory, kCreateInstance, static_cast<IUnknown*>(nullptr), &IID_IMediaObject, &object), S_OK);
  ASSERT_NE(object, nullptr);
  DWORD in = 0, out = 0;
  EXPECT_EQ(Call(object, kGetStreamCount, &in, &out), S_OK);
  EXPECT_EQ(in + out, 2u);
  Call<ULONG>(object, kRelease);
  IUnknown* outer = static_cast<IUnknown*>(factory);  // any object will do: nothing is built
  object = reinterpret_cast<void*>(1);
  // A non-null outer object asks for aggregation, which the factory declines before it creates
  // anything.
  EXPECT_EQ(Call(factory, kCreateInstance, outer, &IID_IMediaObject, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);

  // The factory is released right after the lock, so the S_FALSE that follows comes from the lock
  // and not from a live reference.
  EXPECT_EQ(Call(factory, kLockServer, static_cast<BOOL>(TRUE)), S_OK);
  Call<ULONG>(factory, kRelease);
  EXPECT_EQ(canUnload(), S_FALSE);  // the server lock keeps the module
  // The unlock goes through a newly requested factory pointer, which shows that the lock count
  // belongs to the module and not to the pointer that took it.
  ASSERT_EQ(getClassObject(CLSID_Tonavex, IID_IClassFactory, &factory), S_OK);
  EXPECT_EQ(Call(factory, kLockServer, static_cast<BOOL>(FALSE)), S_OK);
  Call<ULONG>(factory, kRelease);
  EXPECT_EQ(canUnload(), S_OK);
}

// Both modules answer a hostile caller's null identifiers with E_POINTER and a null result, as a
// C caller can pass them (the exports take the identifiers by address).
TEST(EffectObjectTest, ClassObjectRequestsWithNullIdentifiersAreRefused) {
  using GetClassObjectByAddressFn = HRESULT(STDAPICALLTYPE*)(const CLSID*, const IID*, void**);
  struct Request {
    const CLSID* clsid;
    const IID* iid;
  };
  // Loading Tonavex.dll again just adds a reference to the module already in the process, and the
  // FreeLibrary at the end of the pass takes it back.
  for (const char* name : {"Tonavex.dll", "TonavexPage.dll"}) {
    SCOPED_TRACE(name);
    HMODULE module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr);
    const auto getClassObject = reinterpret_cast<GetClassObjectByAddressFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    // Each class identifier is tried in both modules, so one of them always gets a class it does
    // not serve. The answer must still be E_POINTER, which means the null check comes before the
    // class is looked up.
    for (const Request& request : {Request{nullptr, &IID_IClassFactory}, Request{&CLSID_Tonavex, nullptr},
                                   Request{&CLSID_TonavexPropPage, nullptr}, Request{nullptr, nullptr}}) {
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(getClassObject(request.clsid, request.iid, &out), E_POINTER);
      EXPECT_EQ(out, nullptr);
      // Here the result address is missing too, so the function must return the error without
      // trying to clear anything.
      EXPECT_EQ(getClassObject(request.clsid, request.iid, nullptr), E_POINTER);
    }
    FreeLibrary(module);
  }
}

// ---- settings persist in the registry

DWORD ReadSetting(const char* name) {
  HKEY key = nullptr;
  // If the key or the value is missing, type stays 0 and the check below fails under the setting's
  // name, while the odd starting value makes the returned number easy to recognise. A value of
  // another registry type fails in the same way.
  DWORD value = 0xDEADBEEF, size = sizeof(value), type = 0;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
  }
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << name;
  return value;
}

// The first object is released completely before the registry is read and the second one is
// created, so the values can only have travelled through the registry. They also remain for later
// tests, which is why tests that depend on a curve set their own.
TEST(SettingsTest, ParametersPersistAndTheNextObjectStartsFromThem) {
  IUnknown* first = CreateEffect();
  ASSERT_NE(first, nullptr);
  auto* tonavex = static_cast<ITonavex*>(Query(first, IID_ITonavex));
  EXPECT_EQ(tonavex->put_scale(42), S_OK);
  EXPECT_EQ(tonavex->set_property(-33, 17), S_OK);
  tonavex->Release();
  EXPECT_EQ(first->Release(), 0u);

  EXPECT_EQ(ReadSetting("Scale"), 42u);
  // -33 + 64 = 31, and for the variation 17 + 64 = 81. The offset keeps a negative setting from
  // being stored as a huge unsigned number.
  EXPECT_EQ(ReadSetting("Intensity"), 31u);  // stored plus 64
  EXPECT_EQ(ReadSetting("Variation"), 81u);

  IUnknown* next = CreateEffect();
  ASSERT_NE(next, nullptr);
  tonavex = static_cast<ITonavex*>(Query(next, IID_ITonavex));
  LONG scale = 0, intensity = 0, variation = 0;
  EXPECT_EQ(tonavex->get_scale(&scale), S_OK);
  EXPECT_EQ(tonavex->get_property(&intensity, &variation), S_OK);
  EXPECT_EQ(scale, 42);
  EXPECT_EQ(intensity, -33);
  EXPECT_EQ(variation, 17);
  tonavex->Release();
  next->Release();

  // No object left: the module may be unloaded.
  const auto canUnload =
      reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(Environment::module_, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  // Asks COM to unload the modules it no longer needs. The reference taken in Environment::SetUp
  // keeps the code mapped, so canUnload can still be called afterwards.
  CoFreeUnusedLibraries();
  EXPECT_EQ(canUnload(), S_OK);
}

// ---- thread notifications

DWORD WINAPI UseTheEffect(void* context) {
  // The thread borrows the pointer without a reference of its own, so the test has to wait for it
  // to end before it releases the effect.
  auto* tonavex = static_cast<ITonavex*>(context);
  BYTE value = 200;
  // The mapped byte travels back as the thread's exit code. It lies between 0 and 255, so
  // 0xFFFFFFFF cannot be mistaken for a result.
  return tonavex->TonavexMap(&value) == S_OK ? value : 0xFFFFFFFF;
}

// Host threads start and end while the module is loaded (the mingw runtime's TLS directory means
// their notifications reach DllMain): DllMain does no work for them. Were it to start the module
// again, the lock count would drop to 0 under a live object and the cached factory would change.
TEST(DllMainTest, ThreadNotificationsChangeNothing) {
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using DllMainFn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
  const auto getClassObject = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(Environment::module_, "DllGetClassObject")));
  const auto canUnload =
      reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(Environment::module_, "DllCanUnloadNow")));
  const auto dllMain = reinterpret_cast<DllMainFn>(reinterpret_cast<void*>(GetProcAddress(Environment::module_, "DllMain")));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnload, nullptr);
  ASSERT_NE(dllMain, nullptr);

  void* factory = nullptr;
  // This reference is kept across all the notifications, so the comparison with a second request
  // at the end is made against a factory that is still alive.
  ASSERT_EQ(getClassObject(CLSID_Tonavex, IID_IClassFactory, &factory), S_OK);
  IUnknown* effect = CreateEffect();
  ASSERT_NE(effect, nullptr);
  auto* tonavex = static_cast<ITonavex*>(Query(effect, IID_ITonavex));
  ASSERT_EQ(tonavex->set_property(32, 0), S_OK);
  // The same input of 200 that UseTheEffect maps, run once on this thread, gives the value each of
  // the other threads must arrive at.
  BYTE expected = 200;
  ASSERT_EQ(tonavex->TonavexMap(&expected), S_OK);

  // Real threads, whose start and end the loader reports, and the notifications called directly.
  for (int i = 0; i < 4; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, &UseTheEffect, tonavex, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Waiting up to ten seconds turns a hang into a failure. The exit code is the mapped value
    // only once the thread has ended.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD mapped = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &mapped));
    EXPECT_EQ(mapped, expected);
    CloseHandle(thread);
  }
  EXPECT_TRUE(dllMain(Environment::module_, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(dllMain(Environment::module_, DLL_THREAD_DETACH, nullptr));

  void* again = nullptr;
  ASSERT_EQ(getClassObject(CLSID_Tonavex, IID_IClassFactory, &again), S_OK);
  EXPECT_EQ(again, factory);
  // Both requests added a reference, even though they returned the same pointer, so two releases
  // are needed. After them the effect alone keeps the module in use.
  Call<ULONG>(again, kRelease);
  Call<ULONG>(factory, kRelease);
  EXPECT_EQ(canUnload(), S_FALSE);  // the live object holds the module
  tonavex->Release();
  EXPECT_EQ(effect->Release(), 0u);
  // With the effect gone the count must be back at 0, so the notifications have neither lost nor
  // added anything.
  EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace

// GoogleTest takes its own options out of argv first. The Environment is handed over with new
// because GoogleTest deletes it, and it must be added before the tests run for SetUp to come ahead
// of them.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Environment);
  return RUN_ALL_TESTS();
}
