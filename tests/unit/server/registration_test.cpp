// DllRegisterServer and DllUnregisterServer logic against a scripted runtime and an in-memory
// registry: the steps, their order and arguments, and what each failure leaves behind.
#include "server/registration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "module_image.h"
#include "registration_fixture.h"
#include "tonavex/tonavex.h"

namespace fx::server::testing {
namespace {

using Calls = std::vector<std::string>;

constexpr DMO_PARTIAL_MEDIATYPE kTypes[] = {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}};
constexpr FxCategoryEntry kCategories[] = {{kFxCategoryImplemented, &CATID_VideoFxPlugin}, {kFxCategoryEnd, nullptr}};
constexpr FxDmoEntry kDmo{kFriendlyNameStringId, kTypes, 1};
constinit FxClassEntry kClasses[] = {
    {&CLSID_Tonavex, &TonavexUpdateRegistry, nullptr, nullptr, nullptr, kCategories, &kDmo, nullptr}, {}};
// The second member tells whether the module has a type library; with false the type library step
// is left out.
const ServerRegistration kServer{kClasses, true};

// Nothing here assigns this path to the runtime, so the expected logs hold only while the fake
// runtime starts out with the same path.
constexpr const char* kModule = "/opt/tonavex/libtonavex.so";

bool SameType(const DMO_PARTIAL_MEDIATYPE& a, const DMO_PARTIAL_MEDIATYPE& b) {
  return a.type == b.type && a.subtype == b.subtype;
}

class ServerRegistrationTest : public RegistrationTest {
 protected:
  void SetUp() override {
    // The module's own resources, as the build embeds them.
    const platform::ModuleImage& image = platform::LinuxModuleImage();
    for (const uint32_t id : {kTonavexScriptId, kPropPageScriptId}) {
      const platform::ModuleResource* script = platform::FindImageResource(image, "REGISTRY", id);
      ASSERT_NE(script, nullptr);
      runtime_.resources[{"REGISTRY", id}].assign(reinterpret_cast<const char*>(script->data), script->size);
    }
    const platform::ModuleString* name = platform::FindImageString(image, kFriendlyNameStringId);
    ASSERT_NE(name, nullptr);
    runtime_.strings[kFriendlyNameStringId].assign(reinterpret_cast<const char*>(name->text), name->length);
    // A system that already has classes registered.
    WriteString(registry_, "CLSID\\{00000000-1111-2222-3333-444444444444}", nullptr, "Other Class");
  }

  // Entry 0 is the DMO step, 1 to 3 the category step and 4 to 6 the type library step. The class
  // keys are written between entries 0 and 1, but that step goes to the registry and leaves no
  // entry. In the RegisterTypeLib entry the text after the bar is the help directory, the folder
  // of the library.
  const Calls kRegisterCalls{"DmoRegister",
                             "CreateCategoryManager",
                             "RegisterClassImplCategories",
                             "ReleaseCategoryManager",
                             std::string("LoadTypeLib ") + kModule,
                             std::string("RegisterTypeLib ") + kModule + " | /opt/tonavex/",
                             "ReleaseTypeLib"};
  // The library's attributes are read before its removal because UnRegisterTypeLib names a library
  // by GUID, version, locale and system kind, not by path. The function itself is looked up first,
  // since it can be absent.
  const Calls kUnregisterCalls{"DmoUnregister",
                               "CreateCategoryManager",
                               "UnRegisterClassImplCategories",
                               "ReleaseCategoryManager",
                               std::string("LoadTypeLib ") + kModule,
                               "GetLibAttr",
                               "LookUpUnRegisterTypeLib",
                               "UnRegisterTypeLib",
                               "ReleaseTypeLib"};
};

// The call log covers the DMO, category and type library steps; the script step can only be seen
// in the registry, so the dump at the end checks that one.
TEST_F(ServerRegistrationTest, RegisterRunsTheFourStepsInOrderWithTheirArguments) {
  ASSERT_EQ(RegisterServer(kServer), S_OK);
  EXPECT_EQ(runtime_.calls, kRegisterCalls);

  const auto& dmo = runtime_.dmoRegistered;
  // hasName tells a null name from an empty one, which the text alone could not.
  EXPECT_TRUE(dmo.hasName);
  EXPECT_EQ(dmo.name, u"Norvale Velura");
  EXPECT_EQ(dmo.clsid, CLSID_Tonavex);
  EXPECT_EQ(dmo.category, DMOCATEGORY_VIDEO_EFFECT);
  EXPECT_EQ(dmo.flags, 0u);
  ASSERT_EQ(dmo.inputTypes.size(), 1u);
  ASSERT_EQ(dmo.outputTypes.size(), 1u);
  EXPECT_TRUE(SameType(dmo.inputTypes[0], kTypes[0]));
  EXPECT_TRUE(SameType(dmo.outputTypes[0], kTypes[0]));

  EXPECT_EQ(runtime_.categoryClsid, CLSID_Tonavex);
  ASSERT_EQ(runtime_.categoryIds.size(), 1u);
  EXPECT_EQ(runtime_.categoryIds[0], CATID_VideoFxPlugin);

  // The class keys are all the script writes; the property page class is not written.
  const std::string cls = std::string("ROOT\\") + kClassKey;
  // The whole tree is compared, so a stray key or a damaged foreign class fails as well. In " :  =
  // 1:" the empty name is the default value and 1 is the type number of a string. The text also
  // fixes the order in which the registry enumerates keys.
  EXPECT_EQ(Dump(),
            "ROOT\n"
            "ROOT\\CLSID\n"
            "ROOT\\CLSID\\{00000000-1111-2222-3333-444444444444}\n"
            "ROOT\\CLSID\\{00000000-1111-2222-3333-444444444444} :  = 1:Other Class\n" +
                cls + "\n" + cls + " :  = 1:Tonavex Class\n" + cls + "\\InprocServer32\n" + cls +
                "\\InprocServer32 :  = 1:" + kModule + "\n" + cls + "\\InprocServer32 : ThreadingModel = 1:Apartment\n" +
                cls + "\\TypeLib\n" + cls + "\\TypeLib :  = 1:{C27F05E9-8B1D-4A46-93E2-6B3A0D9F4C71}\n" + cls +
                "\\Version\n" + cls + "\\Version :  = 1:1.0\n");
  EXPECT_FALSE(KeyExists(registry_, kPropPageKey));
}

// A name that cannot be loaded does not stop registration: the DMO gets no name and the later
// steps run as usual.
TEST_F(ServerRegistrationTest, MissingFriendlyNameRegistersWithANullName) {
  runtime_.strings.erase(kFriendlyNameStringId);
  ASSERT_EQ(RegisterServer(kServer), S_OK);
  EXPECT_FALSE(runtime_.dmoRegistered.hasName);
  EXPECT_EQ(runtime_.calls, kRegisterCalls);
}

// The path holds quotes both singly and as a pair, so a step that doubled or halved them without
// undoing it would change the stored value.
TEST_F(ServerRegistrationTest, ModulePathWithSingleQuotesLandsIntact) {
  const std::string path = "/opt/it's/lib'to''navex'.so";
  runtime_.modulePath = path;
  // The library paths must follow the module path. LoadTypeLib accepts only listed paths, so with
  // the old list the last step would fail and hide what this test is about.
  runtime_.typeLibPaths = {path};
  ASSERT_EQ(RegisterServer(kServer), S_OK);
  EXPECT_EQ(ReadString(registry_, (std::string(kClassKey) + "\\InprocServer32").c_str()), path);
}

// One slash and 258 letters make 259 characters, which with the closing null need a buffer of 260.
// The second half adds one letter and expects an error instead of a shortened path in the
// registry.
TEST_F(ServerRegistrationTest, ModulePathMustFitThePathBuffer) {
  runtime_.modulePath = "/" + std::string(258, 'm');  // 259 characters: the longest that fits
  runtime_.typeLibPaths = {runtime_.modulePath};
  ASSERT_EQ(RegisterServer(kServer), S_OK);
  EXPECT_EQ(ReadString(registry_, (std::string(kClassKey) + "\\InprocServer32").c_str()), runtime_.modulePath);

  // Removes the keys of the first run; otherwise the last check could not tell whether the failed
  // run had written any.
  ASSERT_EQ(UnregisterServer(kServer), S_OK);
  runtime_.calls.clear();
  runtime_.modulePath += "m";  // a path that would be cut short is not registered
  EXPECT_EQ(RegisterServer(kServer), static_cast<HRESULT>(0x8007007Au));
  // The DMO step comes before the module path is needed, so its call is still logged although the
  // run fails.
  EXPECT_EQ(runtime_.calls, Calls{"DmoRegister"});
  EXPECT_FALSE(KeyExists(registry_, kClassKey));
}

// One way for RegisterServer to fail. The setup gets both fakes because the failure can lie in the
// runtime or in the registry, and classKeys tells whether the script step had already finished.
struct StepFailure {
  const char* label;
  std::function<void(platform::FakeRegistrationRuntime&, platform::FakeRegistry&)> setup;
  HRESULT result;
  size_t callCount;  // how many of the successful run's calls happen, in the same order
  bool classKeys;
  // gtest finds this by argument-dependent lookup and prints the label for a failing case; without
  // it the output would be the raw bytes of the struct.
  friend void PrintTo(const StepFailure& c, std::ostream* os) { *os << c.label; }
};

class RegisterFailureTest : public ServerRegistrationTest, public ::testing::WithParamInterface<StepFailure> {};

// Registration has no rollback: what was done before the failing step stays, and the error of that
// step is the result.
TEST_P(RegisterFailureTest, StopsAtTheFailingStepAndKeepsEarlierSteps) {
  GetParam().setup(runtime_, registry_);
  EXPECT_EQ(RegisterServer(kServer), GetParam().result);
  // The check below opens keys in the same registry, so the injected failures are taken out first.
  registry_.ClearFailures();
  // The expected log is a leading part of the full one. A callCount of 4, for example, gives
  // DmoRegister up to ReleaseCategoryManager and no type library call.
  const Calls expected(kRegisterCalls.begin(), kRegisterCalls.begin() + static_cast<ptrdiff_t>(GetParam().callCount));
  EXPECT_EQ(runtime_.calls, expected);
  EXPECT_EQ(KeyExists(registry_, kClassKey), GetParam().classKeys);
}

using Runtime = platform::FakeRegistrationRuntime;
// The script failures count 1 call because that step follows DmoRegister and logs nothing itself.
// The category and type library rows count 4 and 7 rather than 3 and 6: the release call comes
// even after the failed one, which is also what keeps the reference check in TearDown satisfied.
// Both come after the script step, so their class keys exist.
const StepFailure kRegisterFailures[] = {
    {"DmoRegister", [](Runtime& r, platform::FakeRegistry&) { r.dmoRegisterResult = E_OUTOFMEMORY; }, E_OUTOFMEMORY, 1, false},
    {"ScriptCannotWrite", [](Runtime&, platform::FakeRegistry& reg) { DenyWrites(reg); },
     static_cast<HRESULT>(0x80070005u), 1, false},
    {"ScriptMissing", [](Runtime& r, platform::FakeRegistry&) { r.resources.clear(); }, static_cast<HRESULT>(0x80070716u), 1,
     false},
    {"ModulePathUnknown", [](Runtime& r, platform::FakeRegistry&) { r.modulePath.clear(); }, E_FAIL, 1, false},
    {"CategoryRegistration", [](Runtime& r, platform::FakeRegistry&) { r.registerCategoriesResult = E_ACCESSDENIED; },
     E_ACCESSDENIED, 4, true},
    {"TypeLibRegistration", [](Runtime& r, platform::FakeRegistry&) { r.registerTypeLibResult = platform::kTypeERegistryAccess; },
     platform::kTypeERegistryAccess, 7, true},
};

// The labels become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Steps, RegisterFailureTest, ::testing::ValuesIn(kRegisterFailures),
                         [](const ::testing::TestParamInfo<StepFailure>& param) { return std::string(param.param.label); });

// Failing to get a category manager skips the category step, whereas a failing call on the manager
// ends the run with its error. There is no ReleaseCategoryManager in the log because there is
// nothing to release; entries 4 to 6 are the type library step.
TEST_F(ServerRegistrationTest, NoCategoryManagerIsNoFailure) {
  runtime_.createCategoryManagerResult = static_cast<HRESULT>(0x80040154u);
  ASSERT_EQ(RegisterServer(kServer), S_OK);
  EXPECT_EQ(runtime_.calls, (Calls{"DmoRegister", "CreateCategoryManager", kRegisterCalls[4], kRegisterCalls[5],
                                   kRegisterCalls[6]}));
}

TEST_F(ServerRegistrationTest, CategoryStepPassesTheImplementedCategoriesOnly) {
  constexpr GUID kRequired = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  constexpr GUID kSecond = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};
  const FxCategoryEntry mixed[] = {{2, &kRequired},
                                   {kFxCategoryImplemented, &CATID_VideoFxPlugin},
                                   {kFxCategoryImplemented, &kSecond},
                                   {kFxCategoryEnd, nullptr},
                                   {kFxCategoryImplemented, &kRequired}};
  FxClassEntry classes[] = {{&CLSID_Tonavex, &TonavexUpdateRegistry, nullptr, nullptr, nullptr, mixed, &kDmo, nullptr}, {}};
  const ServerRegistration server{classes, true};
  ASSERT_EQ(RegisterServer(server), S_OK);
  EXPECT_EQ(runtime_.categoryIds, (std::vector<GUID>{CATID_VideoFxPlugin, kSecond}));
  ASSERT_EQ(UnregisterServer(server), S_OK);
  EXPECT_EQ(runtime_.categoryIds, (std::vector<GUID>{CATID_VideoFxPlugin, kSecond}));

  // A class that implements none asks for no category manager.
  const FxCategoryEntry none[] = {{kFxCategoryEnd, nullptr}};
  classes[0].categories = none;
  runtime_.calls.clear();
  ASSERT_EQ(RegisterServer(server), S_OK);
  EXPECT_EQ(runtime_.calls, (Calls{"DmoRegister", kRegisterCalls[4], kRegisterCalls[5], kRegisterCalls[6]}));
}

// A module is its class table: every row is registered and removed, a row without a DMO record
// registers no DMO, and a module without a type library registers none.
TEST_F(ServerRegistrationTest, EveryRowOfTheClassTableIsRegisteredAndRemoved) {
  constinit static FxClassEntry both[] = {
      {&CLSID_Tonavex, &TonavexUpdateRegistry, nullptr, nullptr, nullptr, kCategories, &kDmo, nullptr},
      {&CLSID_TonavexPropPage, &FxScriptUpdateRegistry<kPropPageScriptId>, nullptr, nullptr, nullptr, nullptr,
       nullptr, nullptr},
      {}};
  ASSERT_EQ(RegisterServer(ServerRegistration{both, true}), S_OK);
  EXPECT_EQ(runtime_.calls, kRegisterCalls);
  EXPECT_EQ(ReadString(registry_, kClassKey), "Tonavex Class");
  EXPECT_EQ(ReadString(registry_, kPropPageKey), "Tonavex PropertyPage Class");
  EXPECT_EQ(ReadString(registry_, (std::string(kPropPageKey) + "\\InprocServer32").c_str()), kModule);
  EXPECT_EQ(ReadString(registry_, (std::string(kPropPageKey) + "\\InprocServer32").c_str(), "ThreadingModel"),
            "Apartment");

  ASSERT_EQ(UnregisterServer(ServerRegistration{both, true}), S_OK);
  EXPECT_FALSE(KeyExists(registry_, kClassKey));
  EXPECT_FALSE(KeyExists(registry_, kPropPageKey));
}

TEST_F(ServerRegistrationTest, ModuleWithoutDmoOrTypeLibraryTouchesOnlyItsOwnClassKeys) {
  ASSERT_EQ(RegisterServer(kServer), S_OK);
  const std::string effectKeys = Dump();
  runtime_.calls.clear();

  constinit static FxClassEntry page[] = {
      {&CLSID_TonavexPropPage, &FxScriptUpdateRegistry<kPropPageScriptId>, nullptr, nullptr, nullptr, nullptr,
       nullptr, nullptr},
      {}};
  const ServerRegistration pageModule{page, false};
  ASSERT_EQ(RegisterServer(pageModule), S_OK);
  EXPECT_TRUE(runtime_.calls.empty());
  EXPECT_EQ(ReadString(registry_, kPropPageKey), "Tonavex PropertyPage Class");

  ASSERT_EQ(UnregisterServer(pageModule), S_OK);
  EXPECT_TRUE(runtime_.calls.empty());
  EXPECT_EQ(Dump(), effectKeys);
}

// One module path with the single library path that loads, and the log of the type library step
// run alone.
struct TypeLibPath {
  const char* modulePath;
  const char* loadable;  // the one path LoadTypeLib accepts
  HRESULT result;
  Calls calls;
  friend void PrintTo(const TypeLibPath& c, std::ostream* os) { *os << c.modulePath; }
};

class TypeLibPathTest : public ServerRegistrationTest, public ::testing::WithParamInterface<TypeLibPath> {};

// UpdateTypeLibrary is called directly, with true for registering, so the log holds no DMO or
// category calls.
TEST_P(TypeLibPathTest, LoadsTheModuleOrItsTlbFileAndPassesItsFolderAsHelpDirectory) {
  runtime_.modulePath = GetParam().modulePath;
  runtime_.typeLibPaths = {GetParam().loadable};
  EXPECT_EQ(UpdateTypeLibrary(true), GetParam().result);
  EXPECT_EQ(runtime_.calls, GetParam().calls);
}

// The module itself is tried first, then its path with the part after the last dot replaced by
// tlb: lib.tonavex.so.3 gives lib.tonavex.so.tlb, and a name without a dot gets .tlb appended. The
// help directory runs up to and including the last separator, where a drive colon counts too:
// C:tonavex.dll gives C: and a bare file name gives an empty directory. When neither path loads,
// there is no library to release, so the last row has no ReleaseTypeLib.
const TypeLibPath kTypeLibPaths[] = {
    {"C:\\Fx\\tonavex.dll", "C:\\Fx\\tonavex.dll", S_OK,
     {"LoadTypeLib C:\\Fx\\tonavex.dll", "RegisterTypeLib C:\\Fx\\tonavex.dll | C:\\Fx\\", "ReleaseTypeLib"}},
    {"C:\\Program Files\\Fx\\tonavex.dll", "C:\\Program Files\\Fx\\tonavex.tlb", S_OK,
     {"LoadTypeLib C:\\Program Files\\Fx\\tonavex.dll", "LoadTypeLib C:\\Program Files\\Fx\\tonavex.tlb",
      "RegisterTypeLib C:\\Program Files\\Fx\\tonavex.tlb | C:\\Program Files\\Fx\\", "ReleaseTypeLib"}},
    {"/opt/fx/tonavex", "/opt/fx/tonavex.tlb", S_OK,
     {"LoadTypeLib /opt/fx/tonavex", "LoadTypeLib /opt/fx/tonavex.tlb",
      "RegisterTypeLib /opt/fx/tonavex.tlb | /opt/fx/", "ReleaseTypeLib"}},
    {"/opt/fx/lib.tonavex.so.3", "/opt/fx/lib.tonavex.so.tlb", S_OK,
     {"LoadTypeLib /opt/fx/lib.tonavex.so.3", "LoadTypeLib /opt/fx/lib.tonavex.so.tlb",
      "RegisterTypeLib /opt/fx/lib.tonavex.so.tlb | /opt/fx/", "ReleaseTypeLib"}},
    {"C:tonavex.dll", "C:tonavex.dll", S_OK, {"LoadTypeLib C:tonavex.dll", "RegisterTypeLib C:tonavex.dll | C:", "ReleaseTypeLib"}},
    {"tonavex.dll", "tonavex.tlb", S_OK,
     {"LoadTypeLib tonavex.dll", "LoadTypeLib tonavex.tlb", "RegisterTypeLib tonavex.tlb | ", "ReleaseTypeLib"}},
    {"tonavex.dll", "elsewhere.tlb", platform::kTypeECantLoadLibrary, {"LoadTypeLib tonavex.dll", "LoadTypeLib tonavex.tlb"}},
};

// Without a name function gtest numbers the cases by row, which suits paths, as they hold
// characters a test name may not contain.
INSTANTIATE_TEST_SUITE_P(Paths, TypeLibPathTest, ::testing::ValuesIn(kTypeLibPaths));

// The type library step is the last one, so its error becomes the result while the class keys
// written earlier stay. The final entry shows that the .tlb file was tried after the module.
TEST_F(ServerRegistrationTest, TypeLibThatLoadsNowhereIsTheResult) {
  runtime_.typeLibPaths.clear();
  EXPECT_EQ(RegisterServer(kServer), platform::kTypeECantLoadLibrary);
  EXPECT_TRUE(KeyExists(registry_, kClassKey));
  EXPECT_EQ(runtime_.calls.back(), "LoadTypeLib /opt/tonavex/libtonavex.tlb");
}

TEST_F(ServerRegistrationTest, UnregisterUndoesTheStepsInOrderAndKeepsClsid) {
  // This state already holds CLSID and a foreign class, so equality at the end proves both that
  // the own keys are gone and that the shared ones survived.
  const std::string before = Dump();
  ASSERT_EQ(RegisterServer(kServer), S_OK);
  runtime_.calls.clear();
  ASSERT_EQ(UnregisterServer(kServer), S_OK);
  EXPECT_EQ(runtime_.calls, kUnregisterCalls);
  EXPECT_EQ(runtime_.dmoUnregisteredClsid, CLSID_Tonavex);
  EXPECT_EQ(runtime_.dmoUnregisteredCategory, DMOCATEGORY_VIDEO_EFFECT);
  ASSERT_EQ(runtime_.categoryIds.size(), 1u);
  EXPECT_EQ(runtime_.categoryIds[0], CATID_VideoFxPlugin);
  // These attributes, read from the loaded library, are what UnRegisterTypeLib was given; a wrong
  // version or system kind would address a different registration.
  const platform::TypeLibAttributes& lib = runtime_.unregisteredLibrary;
  EXPECT_EQ(lib.guid, LIBID_ITonavexLib);
  EXPECT_EQ(lib.majorVersion, 1);
  EXPECT_EQ(lib.minorVersion, 0);
  EXPECT_EQ(lib.lcid, 0u);
  EXPECT_EQ(lib.sysKind, platform::kSysWin32);
  EXPECT_EQ(Dump(), before);
  EXPECT_TRUE(KeyExists(registry_, "CLSID"));
}

// DmoUnregister is the first step of removal and its failure ends the run, so the class keys stay
// complete. Failures of later steps are treated differently, as the cases below show.
TEST_F(ServerRegistrationTest, FailedDmoUnregisterIsReturnedAndRemovesNothingElse) {
  ASSERT_EQ(RegisterServer(kServer), S_OK);
  const std::string registered = Dump();
  runtime_.calls.clear();
  runtime_.dmoUnregisterResult = static_cast<HRESULT>(0x80070005u);
  EXPECT_EQ(UnregisterServer(kServer), static_cast<HRESULT>(0x80070005u));
  EXPECT_EQ(runtime_.calls, Calls{"DmoUnregister"});
  EXPECT_EQ(Dump(), registered);
}

// A class that is also a Media Foundation transform: its transform entry follows the DMO entry on
// the way in and on the way out, with the same name and types, and a failure of either stops the
// rest as the DMO entry's does.
TEST_F(ServerRegistrationTest, TransformEntryFollowsTheDmoEntryAndStopsTheRestWhenItFails) {
  static constexpr FxTransformEntry kTransform{kFriendlyNameStringId, kTypes, 1};
  constinit static FxClassEntry classes[] = {
      {&CLSID_Tonavex, &TonavexUpdateRegistry, nullptr, nullptr, nullptr, kCategories, &kDmo, &kTransform}, {}};
  const ServerRegistration server{classes, true};
  Calls registerCalls = kRegisterCalls;
  registerCalls.insert(registerCalls.begin() + 1, "TransformRegister");
  Calls unregisterCalls = kUnregisterCalls;
  unregisterCalls.insert(unregisterCalls.begin() + 1, "TransformUnregister");

  ASSERT_EQ(RegisterServer(server), S_OK);
  EXPECT_EQ(runtime_.calls, registerCalls);
  const auto& transform = runtime_.transformRegistered;
  EXPECT_TRUE(transform.hasName);
  EXPECT_EQ(transform.name, u"Norvale Velura");
  EXPECT_EQ(transform.clsid, CLSID_Tonavex);
  EXPECT_EQ(transform.category, kTransformCategoryVideoEffect);
  ASSERT_EQ(transform.types.size(), 1u);
  EXPECT_TRUE(SameType(transform.types[0], kTypes[0]));
  runtime_.calls.clear();
  ASSERT_EQ(UnregisterServer(server), S_OK);
  EXPECT_EQ(runtime_.calls, unregisterCalls);
  EXPECT_EQ(runtime_.transformUnregisteredClsid, CLSID_Tonavex);
  EXPECT_FALSE(KeyExists(registry_, kClassKey));

  runtime_.calls.clear();
  runtime_.transformRegisterResult = E_ACCESSDENIED;
  EXPECT_EQ(RegisterServer(server), E_ACCESSDENIED);
  EXPECT_EQ(runtime_.calls, (Calls{"DmoRegister", "TransformRegister"}));
  EXPECT_FALSE(KeyExists(registry_, kClassKey));

  runtime_.transformRegisterResult = S_OK;
  ASSERT_EQ(RegisterServer(server), S_OK);
  const std::string registered = Dump();
  runtime_.calls.clear();
  runtime_.transformUnregisterResult = E_ACCESSDENIED;
  EXPECT_EQ(UnregisterServer(server), E_ACCESSDENIED);
  EXPECT_EQ(runtime_.calls, (Calls{"DmoUnregister", "TransformUnregister"}));
  EXPECT_EQ(Dump(), registered);
}

// Holds the full expected log instead of a count, because a failure in the middle can leave out
// calls while later steps still run, and the result is then no leading part of kUnregisterCalls.
struct LaterFailure {
  const char* label;
  std::function<void(platform::FakeRegistrationRuntime&, platform::FakeRegistry&)> setup;
  Calls calls;
  friend void PrintTo(const LaterFailure& c, std::ostream* os) { *os << c.label; }
};

class UnregisterLaterFailureTest : public ServerRegistrationTest,
                                   public ::testing::WithParamInterface<LaterFailure> {};

// After the DMO step removal is best effort: each step is attempted whatever became of the one
// before, and the result stays S_OK.
TEST_P(UnregisterLaterFailureTest, IsIgnored) {
  ASSERT_EQ(RegisterServer(kServer), S_OK);
  runtime_.calls.clear();
  // Set up only after registration has succeeded; some of these failures, such as an empty list of
  // library paths, would otherwise make RegisterServer fail first.
  GetParam().setup(runtime_, registry_);
  EXPECT_EQ(UnregisterServer(kServer), S_OK);
  EXPECT_EQ(runtime_.calls, GetParam().calls);
}

// A call that fails is still logged, so those rows show the full run. Calls that depend on a
// missing result are left out: without a category manager nothing is unregistered or released
// there, and without attributes the look-up is skipped, yet the loaded library is still released.
// The script step logs nothing, so its failure leaves the log unchanged.
const LaterFailure kLaterFailures[] = {
    {"ScriptCannotDelete",
     [](Runtime&, platform::FakeRegistry& reg) { DenyWrites(reg); },
     {"DmoUnregister", "CreateCategoryManager", "UnRegisterClassImplCategories", "ReleaseCategoryManager",
      "LoadTypeLib /opt/tonavex/libtonavex.so", "GetLibAttr", "LookUpUnRegisterTypeLib", "UnRegisterTypeLib",
      "ReleaseTypeLib"}},
    {"CategoryUnregistration",
     [](Runtime& r, platform::FakeRegistry&) { r.unregisterCategoriesResult = E_FAIL; },
     {"DmoUnregister", "CreateCategoryManager", "UnRegisterClassImplCategories", "ReleaseCategoryManager",
      "LoadTypeLib /opt/tonavex/libtonavex.so", "GetLibAttr", "LookUpUnRegisterTypeLib", "UnRegisterTypeLib",
      "ReleaseTypeLib"}},
    {"NoCategoryManager",
     [](Runtime& r, platform::FakeRegistry&) { r.createCategoryManagerResult = E_NOINTERFACE; },
     {"DmoUnregister", "CreateCategoryManager", "LoadTypeLib /opt/tonavex/libtonavex.so", "GetLibAttr",
      "LookUpUnRegisterTypeLib", "UnRegisterTypeLib", "ReleaseTypeLib"}},
    {"TypeLibNotLoadable",
     [](Runtime& r, platform::FakeRegistry&) { r.typeLibPaths.clear(); },
     {"DmoUnregister", "CreateCategoryManager", "UnRegisterClassImplCategories", "ReleaseCategoryManager",
      "LoadTypeLib /opt/tonavex/libtonavex.so", "LoadTypeLib /opt/tonavex/libtonavex.tlb"}},
    {"NoLibraryAttributes",
     [](Runtime& r, platform::FakeRegistry&) { r.getLibAttrResult = E_OUTOFMEMORY; },
     {"DmoUnregister", "CreateCategoryManager", "UnRegisterClassImplCategories", "ReleaseCategoryManager",
      "LoadTypeLib /opt/tonavex/libtonavex.so", "GetLibAttr", "ReleaseTypeLib"}},
    {"NoUnRegisterTypeLib",
     [](Runtime& r, platform::FakeRegistry&) { r.unRegisterTypeLibPresent = false; },
     {"DmoUnregister", "CreateCategoryManager", "UnRegisterClassImplCategories", "ReleaseCategoryManager",
      "LoadTypeLib /opt/tonavex/libtonavex.so", "GetLibAttr", "LookUpUnRegisterTypeLib", "ReleaseTypeLib"}},
    {"UnRegisterTypeLibFails",
     [](Runtime& r, platform::FakeRegistry&) { r.unRegisterTypeLibResult = platform::kTypeERegistryAccess; },
     {"DmoUnregister", "CreateCategoryManager", "UnRegisterClassImplCategories", "ReleaseCategoryManager",
      "LoadTypeLib /opt/tonavex/libtonavex.so", "GetLibAttr", "LookUpUnRegisterTypeLib", "UnRegisterTypeLib",
      "ReleaseTypeLib"}},
};

INSTANTIATE_TEST_SUITE_P(Steps, UnregisterLaterFailureTest, ::testing::ValuesIn(kLaterFailures),
                         [](const ::testing::TestParamInfo<LaterFailure>& param) { return std::string(param.param.label); });

// Uses the record the module itself supplies instead of the hand-built kServer, so this is where a
// difference in class, types or categories between the two would show.
TEST_F(ServerRegistrationTest, ModuleRecordRegistersTheEffectWithTheAcceptedTypes) {
  const ServerRegistration& module = FxModuleRegistration();
  ASSERT_EQ(RegisterServer(module), S_OK);
  EXPECT_EQ(runtime_.calls, kRegisterCalls);
  EXPECT_EQ(runtime_.dmoRegistered.clsid, CLSID_Tonavex);
  ASSERT_EQ(runtime_.dmoRegistered.inputTypes.size(), 1u);
  ASSERT_EQ(runtime_.dmoRegistered.outputTypes.size(), 1u);
  EXPECT_TRUE(SameType(runtime_.dmoRegistered.inputTypes[0], kTypes[0]));
  EXPECT_TRUE(SameType(runtime_.dmoRegistered.outputTypes[0], kTypes[0]));
  EXPECT_EQ(runtime_.categoryIds, std::vector<GUID>{CATID_VideoFxPlugin});
  EXPECT_EQ(ReadString(registry_, kClassKey), "Tonavex Class");
}

}  // namespace
}  // namespace fx::server::testing
