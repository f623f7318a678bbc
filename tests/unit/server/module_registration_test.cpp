// The Linux module's own DllRegisterServer and DllUnregisterServer, loaded as a host loads it, on a
// store in a directory of its own: the paths it registers are those of the loaded library, and
// unregistering gives back the store it found.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "linux_file_registry.h"
#include "registration_fixture.h"

namespace fx::server::testing {
namespace {

using ServerFn = HRESULT (*)();

TEST(ModuleRegistrationTest, RegistersTheLoadedLibraryAndUnregistersToTheStoreItFound) {
  char pattern[] = "/tmp/tonavex-module-registration-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  setenv("TONAVEX_REGISTRY_DIR", pattern, 1);

  platform::LinuxFileRegistry store(directory);
  // What a system holds already.
  WriteString(store, "CLSID\\{00000000-1111-2222-3333-444444444444}", nullptr, "Other Class");
  WriteString(store,
              "DirectShow\\MediaObjects\\Categories\\d990ee14-776c-4723-be46-3da2f56f10b9\\"
              "00000000-1111-2222-3333-555555555555",
              nullptr, "");
  WriteString(store, "TypeLib\\{00000000-1111-2222-3333-666666666666}\\1.0", nullptr, "Other Library");
  WriteString(store, "Interface\\{00000000-1111-2222-3333-777777777777}", nullptr, "IOther");
  std::string before;
  ASSERT_EQ(store.Export(&before), platform::kRegOk);

  void* module = dlopen(TONAVEX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto registerServer = reinterpret_cast<ServerFn>(dlsym(module, "DllRegisterServer"));
  auto unregisterServer = reinterpret_cast<ServerFn>(dlsym(module, "DllUnregisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(unregisterServer, nullptr);

  char modulePath[PATH_MAX];
  ASSERT_NE(realpath(TONAVEX_MODULE_PATH, modulePath), nullptr);
  ASSERT_EQ(registerServer(), S_OK);
  EXPECT_EQ(ReadString(store, (std::string(kClassKey) + "\\InprocServer32").c_str()), modulePath);
  EXPECT_EQ(ReadString(store, "TypeLib\\{C27F05E9-8B1D-4A46-93E2-6B3A0D9F4C71}\\1.0\\0\\win32"), modulePath);
  EXPECT_EQ(ReadString(store, "DirectShow\\MediaObjects\\3d6a9c41-72b8-4e05-9a1c-5f0e8b27d613"), "Norvale Velura");
  EXPECT_FALSE(KeyExists(store, kPropPageKey));

  ASSERT_EQ(unregisterServer(), S_OK);
  std::string after;
  ASSERT_EQ(store.Export(&after), platform::kRegOk);
  EXPECT_EQ(after, before);

  EXPECT_EQ(dlclose(module), 0);
  unsetenv("TONAVEX_REGISTRY_DIR");
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace fx::server::testing
