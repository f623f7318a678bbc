// Writes the type library ITonavexLib through the system's type-library writer
// (CreateTypeLib2 / ICreateTypeLib2 / ICreateTypeInfo), from the one description below.
//
//   make_typelib <output.tlb>
//
// Exit code 0 when the file was written; otherwise the failing step and its HRESULT go to stderr.

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <cstdio>
#include <initializer_list>

#include "modules/tonavex/type_library.h"
#include "tonavex/tonavex.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The content of the library.

enum class Kind { kCoclass, kInterface };

// One parameter, in one of two forms: AddFunctions looks at pointee first and uses byValue only
// when pointee is VT_EMPTY. So {VT_I4, VT_EMPTY} is a pointer to a 32-bit integer and {VT_EMPTY,
// VT_I4} the integer itself.
struct ParamDesc {
  const wchar_t* name;  // null: no name stored
  VARTYPE pointee;      // the parameter is a pointer to this type; VT_EMPTY: passed by value
  VARTYPE byValue;      // type when passed by value
  USHORT flags;         // PARAMFLAG_*
};

// One method. Its position in the list sets its index and its vtable slot, so inserting or
// reordering entries changes the binary layout that callers depend on.
struct FuncDesc {
  const wchar_t* name;
  // The get and put of a property share one id; the invoke kind tells them apart.
  MEMBERID memberId;
  INVOKEKIND invokeKind;
  const wchar_t* help;
  std::initializer_list<ParamDesc> params;
};

// One type of the library. Its position in kTypes is also its index in the created and createdInfo
// arrays of Run.
struct TypeDesc {
  const wchar_t* name;
  Kind kind;
  GUID guid;
  const wchar_t* help;
  WORD typeFlags;
  // coclass: the index of the default interface in this table, or -1 for IUnknown of stdole2.
  int defaultInterface;
  // An initializer_list only refers to its elements. They stay valid here because the table is a
  // namespace-scope object whose backing arrays live as long as it does.
  std::initializer_list<FuncDesc> funcs;
};

constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kOut = PARAMFLAG_FOUT;
constexpr USHORT kRetval = PARAMFLAG_FRETVAL;

// The empty wide literal joins the narrow literal of the macro, which makes the whole string wide.
const wchar_t kLibraryName[] = L"" TONAVEX_TYPELIB_NAME;
const wchar_t kLibraryHelp[] = L"" TONAVEX_TYPELIB_HELP;

// The Tonavex class names its default interface by index 1, the entry after it, so an entry
// inserted before ITonavex means that number must change too.
const TypeDesc kTypes[] = {
    {L"Tonavex", Kind::kCoclass, CLSID_Tonavex, L"Tonavex Class", TYPEFLAG_FCANCREATE, 1, {}},
    {L"" TONAVEX_ITONAVEX_NAME,
     Kind::kInterface,
     IID_ITonavex,
     L"ITonavex Interface",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION,
     -1,
     {
         {L"scale", 1, INVOKE_PROPERTYGET, L"property scale", {{L"pVal", VT_I4, VT_EMPTY, kOut | kRetval}}},
         {L"scale", 1, INVOKE_PROPERTYPUT, L"property scale", {{nullptr, VT_EMPTY, VT_I4, kIn}}},
         {L"get_property",
          0x60010002,
          INVOKE_FUNC,
          L"get intensity and variation",
          {{L"plIntensity", VT_I4, VT_EMPTY, kOut}, {L"plVariation", VT_I4, VT_EMPTY, kOut}}},
         {L"set_property",
          0x60010003,
          INVOKE_FUNC,
          L"set intensity and variation",
          {{L"lIntensity", VT_EMPTY, VT_I4, kIn}, {L"lVariation", VT_EMPTY, VT_I4, kIn}}},
         {L"TonavexMap",
          0x60010004,
          INVOKE_FUNC,
          L"calculate mapped value",
          {{L"pbIndex", VT_UI1, VT_EMPTY, kIn | kOut}}},
     }},
    {L"TonavexPropPage", Kind::kCoclass, CLSID_TonavexPropPage, L"TonavexPropPage Class",
     TYPEFLAG_FCANCREATE, -1, {}},
};

// ---------------------------------------------------------------------------------------------

constexpr int kTypeCount = static_cast<int>(sizeof(kTypes) / sizeof(kTypes[0]));

// Returns true for any success code. Callers chain it with && or break on false, so the first
// failure stops the work and is the only one printed.
bool Check(HRESULT hr, const char* step, const wchar_t* what = L"") {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "make_typelib: %s %ls failed: 0x%08lx\n", step, what, static_cast<unsigned long>(hr));
  return false;
}

// Accepts null and sets the pointer to null after the release, so the cleanup in Run may call it
// for objects that were never created.
template <typename T>
void ReleaseIf(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

bool AddFunctions(ICreateTypeInfo* info, const TypeDesc& type) {
  UINT index = 0;
  for (const FuncDesc& func : type.funcs) {
    // Room for four parameters, while the longest entry of the table has two. A longer one needs
    // this array, pointees and names below enlarged together, as nothing checks the count.
    ELEMDESC params[4] = {};
    // A pointer parameter refers to its target type by address, so these have to stay alive until
    // AddFuncDesc has returned.
    TYPEDESC pointees[4] = {};
    UINT count = 0;
    for (const ParamDesc& param : func.params) {
      ELEMDESC& e = params[count];
      if (param.pointee != VT_EMPTY) {
        pointees[count].vt = param.pointee;
        e.tdesc.vt = VT_PTR;
        e.tdesc.lptdesc = &pointees[count];
      } else {
        e.tdesc.vt = param.byValue;
      }
      e.paramdesc.wParamFlags = param.flags;
      ++count;
    }
    FUNCDESC desc = {};
    desc.memid = func.memberId;
    desc.funckind = FUNC_PUREVIRTUAL;
    desc.invkind = func.invokeKind;
    desc.callconv = CC_STDCALL;
    desc.cParams = static_cast<SHORT>(count);
    desc.lprgelemdescParam = params;
    desc.elemdescFunc.tdesc.vt = VT_HRESULT;
    // The three IUnknown methods take the first slots. With 4-byte pointers the first function
    // lies at offset 12 and get_property, at index 2, at (3 + 2) * 4 = 20.
    desc.oVft = static_cast<SHORT>((3 + index) * sizeof(void*));
    if (!Check(info->AddFuncDesc(index, &desc), "AddFuncDesc", func.name)) return false;

    // The function's name, then the names of the parameters that store one. A property put
    // stores no parameter name.
    LPOLESTR names[5] = {const_cast<LPOLESTR>(func.name)};
    // Starts at 1 for the function's own name. The scale getter passes two names, "scale" and
    // "pVal", and the setter just one.
    UINT nameCount = 1;
    for (const ParamDesc& param : func.params) {
      if (param.name != nullptr) names[nameCount++] = const_cast<LPOLESTR>(param.name);
    }
    if (!Check(info->SetFuncAndParamNames(index, names, nameCount), "SetFuncAndParamNames", func.name))
      return false;
    if (!Check(info->SetFuncDocString(index, const_cast<LPOLESTR>(func.help)), "SetFuncDocString", func.name))
      return false;
    ++index;
  }
  return true;
}

// Builds the whole library from kTypes and returns 0 on success or 1 on failure. The loop body
// runs once; break serves as the jump to the shared cleanup, which works from any stage because
// all pointers start as null.
int Run(const wchar_t* path) {
  ICreateTypeLib2* lib = nullptr;
  ITypeLib* stdole = nullptr;
  ITypeInfo* unknownInfo = nullptr;
  ICreateTypeInfo* created[kTypeCount] = {};
  ITypeInfo* createdInfo[kTypeCount] = {};
  // Stays 1 until the save has succeeded, so every early exit reports a failure.
  int status = 1;

  do {
    // The system library supplies the description of IUnknown, which serves as base of the
    // interface and as default interface of a coclass that names none.
    if (!Check(LoadTypeLib(L"stdole2.tlb", &stdole), "LoadTypeLib", L"stdole2.tlb")) break;
    if (!Check(stdole->GetTypeInfoOfGuid(IID_IUnknown, &unknownInfo), "GetTypeInfoOfGuid", L"IUnknown")) break;

    if (!Check(CreateTypeLib2(SYS_WIN32, path, &lib), "CreateTypeLib2", path)) break;
    if (!Check(lib->SetName(const_cast<LPOLESTR>(kLibraryName)), "SetName", kLibraryName)) break;
    if (!Check(lib->SetGuid(*tonavex_typelib::kLibId), "SetGuid", kLibraryName)) break;
    if (!Check(lib->SetVersion(tonavex_typelib::kMajorVersion, tonavex_typelib::kMinorVersion), "SetVersion", kLibraryName)) break;
    if (!Check(lib->SetLcid(tonavex_typelib::kLcid), "SetLcid", kLibraryName)) break;
    if (!Check(lib->SetDocString(const_cast<LPOLESTR>(kLibraryHelp)), "SetDocString", kLibraryName)) break;
    if (!Check(lib->SetLibFlags(tonavex_typelib::kLibFlags), "SetLibFlags", kLibraryName)) break;

    // Every type description first, in table order, so that a coclass can name an interface
    // that comes after it.
    bool ok = true;
    for (int i = 0; ok && i < kTypeCount; ++i) {
      const TypeDesc& type = kTypes[i];
      const TYPEKIND kind = type.kind == Kind::kCoclass ? TKIND_COCLASS : TKIND_INTERFACE;
      // References are added through ITypeInfo, so each new description is queried for it at once.
      // The && keeps the query from using a null pointer when the creation failed.
      ok = Check(lib->CreateTypeInfo(const_cast<LPOLESTR>(type.name), kind, &created[i]), "CreateTypeInfo",
                 type.name) &&
           Check(created[i]->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&createdInfo[i])),
                 "QueryInterface(ITypeInfo)", type.name);
    }
    for (int i = 0; ok && i < kTypeCount; ++i) {
      const TypeDesc& type = kTypes[i];
      ICreateTypeInfo* info = created[i];
      ok = Check(info->SetGuid(type.guid), "SetGuid", type.name) &&
           Check(info->SetDocString(const_cast<LPOLESTR>(type.help)), "SetDocString", type.name);
      if (!ok) break;
      HREFTYPE ref = 0;
      if (type.kind == Kind::kCoclass) {
        // Tonavex has index 1 and gets ITonavex; TonavexPropPage has -1 and gets IUnknown.
        ITypeInfo* target = type.defaultInterface < 0 ? unknownInfo : createdInfo[type.defaultInterface];
        ok = Check(info->SetTypeFlags(type.typeFlags), "SetTypeFlags", type.name) &&
             Check(info->AddRefTypeInfo(target, &ref), "AddRefTypeInfo", type.name) &&
             Check(info->AddImplType(0, ref), "AddImplType", type.name) &&
             Check(info->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT), "SetImplTypeFlags", type.name);
      } else {
        // The interface part derives from IUnknown; the dual flag makes the writer store the
        // description in dispatch form with this interface as its partner.
        ok = Check(info->AddRefTypeInfo(unknownInfo, &ref), "AddRefTypeInfo", type.name) &&
             Check(info->AddImplType(0, ref), "AddImplType", type.name) &&
             AddFunctions(info, type) &&
             Check(info->SetTypeFlags(type.typeFlags), "SetTypeFlags", type.name);
      }
    }
    // Layout waits until every type has its functions and references.
    for (int i = 0; ok && i < kTypeCount; ++i) ok = Check(created[i]->LayOut(), "LayOut", kTypes[i].name);
    if (!ok) break;
    // This call writes the file; up to here the library exists only in memory.
    if (!Check(lib->SaveAllChanges(), "SaveAllChanges", path)) break;
    status = 0;
  } while (false);

  // Runs after success and failure alike, and gives up the type descriptions before the library
  // they belong to.
  for (int i = 0; i < kTypeCount; ++i) {
    ReleaseIf(createdInfo[i]);
    ReleaseIf(created[i]);
  }
  ReleaseIf(lib);
  ReleaseIf(unknownInfo);
  ReleaseIf(stdole);
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Wrong usage returns 2, apart from the 1 of a failed run.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_typelib <output.tlb>\n");
    return 2;
  }
  if (FAILED(CoInitialize(nullptr))) return 1;
  const int status = Run(argv[1]);
  // Run has released its COM pointers by now, as it must before COM is shut down.
  CoUninitialize();
  return status;
}
