// The Linux module as a host sees it: loaded with dlopen, reached only through its four exports,
// driven through one frame and compared with the kernels' own output.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "com/com_test_support.h"
#include "kernels/row_kernels.h"
#include "kernels/tone_curve.h"
#include "fake_media_buffer.h"

namespace {

using GetClassObjectFn = HRESULT (*)(const CLSID*, const IID*, void**);
using CanUnloadNowFn = HRESULT (*)();

// Two bytes per pixel with no padding between rows: 96 * 2 * 4 = 768 bytes, the one length used
// for the input, the output and the expected frame.
constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 4;
constexpr uint32_t kFrameBytes = kWidth * 2 * kHeight;

// Gives each test its own temporary directory and loads the module into the process for it. A test
// must release its interface pointers before Unload runs, since the code behind them belongs to
// the loaded module.
class ModuleLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tonavex-host-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    // Both variables are set before Load, so the module finds them even if it reads them while
    // being loaded.
    setenv("TONAVEX_REGISTRY_DIR", directory_.c_str(), 1);
    setenv("TONAVEX_KERNEL", "mmx", 1);
    Load();
  }
  void TearDown() override {
    // The module goes first, while its directory and variables still exist for whatever it runs on
    // unloading.
    Unload();
    unsetenv("TONAVEX_KERNEL");
    unsetenv("TONAVEX_REGISTRY_DIR");
    std::filesystem::remove_all(directory_);
  }

  void Load() {
    // RTLD_NOW makes an unresolved function fail here, with a dlerror text, and not at its first
    // call; RTLD_LOCAL keeps the module's symbols out of later global lookups.
    module_ = dlopen(TONAVEX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(dlsym(module_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<CanUnloadNowFn>(dlsym(module_, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnloadNow_, nullptr);
  }
  void Unload() {
    // TearDown runs even when SetUp stopped early, so there may be no handle to close. Until the
    // next Load the two function pointers are stale.
    if (module_ != nullptr) {
      EXPECT_EQ(dlclose(module_), 0);
    }
    module_ = nullptr;
  }

  // Returns an object whose one reference the caller must release, or null on failure. EXPECT is
  // used because ASSERT needs a function returning void. The factory is expected to keep a count
  // of 1 after the caller's release.
  IMediaObject* Create() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClassObject_(&CLSID_Tonavex, &IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    if (factory == nullptr) return nullptr;
    IMediaObject* media = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&media)), S_OK);
    EXPECT_EQ(factory->Release(), 1u);
    return media;
  }

  std::string directory_;
  void* module_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  CanUnloadNowFn canUnloadNow_ = nullptr;
};

TEST_F(ModuleLoadTest, ExportsOnlyTheServerEntryPoints) {
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    EXPECT_NE(dlsym(module_, name), nullptr) << name;
  }
  // Mangled names of internal C++ functions, which must stay hidden. They have to follow any
  // change of name or parameters, because a name that exists nowhere also yields null.
  for (const char* name : {"_ZN2fx6server8FxModuleEv", "_ZN2fx8platform11GetServicesEv",
                           "_ZN2fx6effect12LumaMapRow_CEPKhPhjRKNS0_9ToneCurveE"}) {
    EXPECT_EQ(dlsym(module_, name), nullptr) << name;
  }
  // Starts non-null, so the null seen afterwards must have been written by the call.
  void* out = fx::test::kSentinel;
  EXPECT_EQ(getClassObject_(&CLSID_TonavexPropPage, &IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // A caller may pass null identifiers: refused, with a null result.
  for (auto [clsid, iid] : {std::pair<const CLSID*, const IID*>{nullptr, &IID_IClassFactory},
                            {&CLSID_Tonavex, nullptr}, {nullptr, nullptr}}) {
    out = fx::test::kSentinel;
    EXPECT_EQ(getClassObject_(clsid, iid, &out), E_POINTER);
    EXPECT_EQ(out, nullptr);
  }
  // The refused requests must leave nothing alive that would hold the module.
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ModuleLoadTest, RegistersAndUnregistersItself) {
  using RegisterFn = HRESULT (*)();
  auto registerServer = reinterpret_cast<RegisterFn>(dlsym(module_, "DllRegisterServer"));
  auto unregisterServer = reinterpret_cast<RegisterFn>(dlsym(module_, "DllUnregisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(unregisterServer, nullptr);
  EXPECT_EQ(registerServer(), S_OK);
  EXPECT_FALSE(std::filesystem::is_empty(directory_));
  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ModuleLoadTest, FrameThroughTheLoadedModule) {
  IMediaObject* media = Create();
  ASSERT_NE(media, nullptr);
  // The live object holds the module: S_FALSE here, S_OK again once the last reference is gone.
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  ITonavex* tonavex = nullptr;
  ASSERT_EQ(media->QueryInterface(IID_ITonavex, reinterpret_cast<void**>(&tonavex)), S_OK);
  fx::test::Negotiate(media, kWidth, kHeight);
  ASSERT_EQ(tonavex->set_property(32, 0), S_OK);

  const std::vector<BYTE> input = fx::test::PatternFrame(kFrameBytes, 3);
  fx::effect::ToneCurve curve;
  fx::effect::UpdateToneCurve(curve, 32, 0);
  std::vector<BYTE> expected(kFrameBytes);
  // With no row padding the frame can pass as a single row of 768 bytes. The curve takes the same
  // 32 and 0 as set_property above.
  fx::effect::ToneChromaRow_C(input.data(), expected.data(), kFrameBytes, curve);

  fx::platform::FakeMediaBuffer in(kFrameBytes, kFrameBytes);
  std::memcpy(in.Data(), input.data(), kFrameBytes);
  fx::platform::FakeMediaBuffer out(kFrameBytes);
  ASSERT_EQ(media->ProcessInput(0, &in, 0, 0, 0), S_OK);
  DMO_OUTPUT_DATA_BUFFER output{&out, 0, 0, 0};
  DWORD status = 0;
  ASSERT_EQ(media->ProcessOutput(0, 1, &output, &status), S_OK);
  // Checked first, so that the comparison covers exactly the bytes the module reports as written.
  ASSERT_EQ(out.Length(), kFrameBytes);
  EXPECT_EQ(std::memcmp(out.Data(), expected.data(), kFrameBytes), 0);

  IMediaObjectInPlace* inPlace = nullptr;
  ASSERT_EQ(media->QueryInterface(IID_IMediaObjectInPlace, reinterpret_cast<void**>(&inPlace)), S_OK);
  // Process overwrites its buffer, so it works on a copy and must reach the same bytes as the
  // two-buffer path.
  std::vector<BYTE> frame = input;
  ASSERT_EQ(inPlace->Process(kFrameBytes, frame.data(), 0, DMO_INPLACE_NORMAL), S_OK);
  EXPECT_EQ(frame, expected);

  // These interfaces share the object's count, so they are released before media, whose release
  // must then return 0.
  inPlace->Release();
  tonavex->Release();
  EXPECT_EQ(media->Release(), 0u);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ModuleLoadTest, SettingsSurviveReloading) {
  {
    IMediaObject* media = Create();
    ASSERT_NE(media, nullptr);
    ITonavex* tonavex = nullptr;
    ASSERT_EQ(media->QueryInterface(IID_ITonavex, reinterpret_cast<void**>(&tonavex)), S_OK);
    EXPECT_EQ(tonavex->set_property(5, -7), S_OK);
    EXPECT_EQ(tonavex->put_scale(60), S_OK);
    tonavex->Release();
    EXPECT_EQ(media->Release(), 0u);
  }
  // The directory and variables stay in place across the reload, so the new instance can find what
  // the old one stored.
  Unload();
  Load();
  IMediaObject* media = Create();
  ASSERT_NE(media, nullptr);
  ITonavex* tonavex = nullptr;
  ASSERT_EQ(media->QueryInterface(IID_ITonavex, reinterpret_cast<void**>(&tonavex)), S_OK);
  // Zero differs from 5, -7 and 60, so a getter that succeeds without writing is caught.
  LONG intensity = 0, variation = 0, scale = 0;
  EXPECT_EQ(tonavex->get_property(&intensity, &variation), S_OK);
  EXPECT_EQ(tonavex->get_scale(&scale), S_OK);
  EXPECT_EQ(intensity, 5);
  EXPECT_EQ(variation, -7);
  EXPECT_EQ(scale, 60);
  tonavex->Release();
  EXPECT_EQ(media->Release(), 0u);
}

}  // namespace
