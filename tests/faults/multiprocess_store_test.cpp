// Several processes load libtonavex.so as hosts do and create and release effect objects at the
// same time over one settings store (a shared TONAVEX_REGISTRY_DIR). Every object saves Scale,
// Intensity and Variation at its release. While they run, the store's file always reads; at the
// end each stored value is one that an object wrote, and the one a last object of some process
// wrote, since nothing else writes them: no save is lost or lands in part.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "linux_file_registry.h"
#include "platform/registry.h"
#include "reg_export_format.h"
#include "tonavex/tonavex.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

constexpr int kProcesses = 4;
constexpr int kObjectsPerProcess = 25;
constexpr char kKeyPath[] = "Software\\Norvale\\Mira5\\Tonavex";

// The parameters object `k` of process `p` sets: distinct for every (p, k), inside their ranges.
struct Params {
  LONG scale;
  LONG intensity;
  LONG variation;
};
Params ParamsOf(int p, int k) {
  const int n = p * kObjectsPerProcess + k;  // 0 to 99
  return {n % 101, -64 + n % 129, 64 - n % 129};
}

// A child: loads the module and creates, changes and releases its objects. Exit status 0 when
// every call succeeded.
[[noreturn]] void RunHost(int p) {
  void* module = dlopen(TONAVEX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) _exit(10);
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(module, "DllGetClassObject"));
  if (getClassObject == nullptr) _exit(11);
  for (int k = 0; k < kObjectsPerProcess; ++k) {
    IClassFactory* factory = nullptr;
    if (getClassObject(CLSID_Tonavex, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) _exit(12);
    ITonavex* tonavex = nullptr;
    const HRESULT created = factory->CreateInstance(nullptr, IID_ITonavex, reinterpret_cast<void**>(&tonavex));
    factory->Release();
    if (created != S_OK) _exit(13);
    const Params params = ParamsOf(p, k);
    if (tonavex->put_scale(params.scale) != S_OK) _exit(14);
    if (tonavex->set_property(params.intensity, params.variation) != S_OK) _exit(15);
    if (tonavex->Release() != 0) _exit(16);  // the save happens here
  }
  _exit(dlclose(module) == 0 ? 0 : 17);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MultiProcessStoreTest, ConcurrentHostsNeverLoseOrBreakASave) {
  char pattern[] = "/tmp/tonavex-multiprocess-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  setenv("TONAVEX_REGISTRY_DIR", directory.c_str(), 1);

  pid_t children[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) RunHost(p);
  }

  // While the hosts run, every read of the user hive's file parses.
  const std::string file = directory + "/" + fx::platform::LinuxFileRegistry::HiveFileName(
                                                 fx::platform::TreeRegistry::kCurrentUserHive);
  int reads = 0;
  int running = kProcesses;
  int statuses[kProcesses] = {};
  while (running > 0) {
    if (std::filesystem::exists(file)) {
      fx::platform::RegDocument document;
      fx::platform::RegParseError error;
      const std::string text = ReadText(file);
      ASSERT_TRUE(fx::platform::ParseRegText(text, &document, &error)) << error.line << ": " << error.message;
      ++reads;
    }
    for (int p = 0; p < kProcesses; ++p) {
      if (children[p] > 0 && waitpid(children[p], &statuses[p], WNOHANG) == children[p]) {
        children[p] = 0;
        --running;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_TRUE(WIFEXITED(statuses[p]) && WEXITSTATUS(statuses[p]) == 0)
        << "host " << p << " ended with status " << statuses[p];
  }
  EXPECT_GT(reads, 0) << "the store was never read while the hosts ran";

  std::set<uint32_t> lastScales, lastIntensities, lastVariations;
  for (int p = 0; p < kProcesses; ++p) {
    const Params last = ParamsOf(p, kObjectsPerProcess - 1);
    lastScales.insert(static_cast<uint32_t>(last.scale));
    lastIntensities.insert(static_cast<uint32_t>(last.intensity + 64));
    lastVariations.insert(static_cast<uint32_t>(last.variation + 64));
  }
  fx::platform::LinuxFileRegistry store(directory);
  fx::platform::RegKey key = 0;
  ASSERT_EQ(store.OpenKey(fx::platform::kHkeyCurrentUser, kKeyPath, fx::platform::kKeyRead, &key), 0);
  auto stored = [&](const char* name) {
    uint32_t value = 0xFFFFFFFFu;
    uint32_t type = 0;
    uint32_t size = 4;
    EXPECT_EQ(store.QueryValue(key, name, &type, reinterpret_cast<uint8_t*>(&value), &size), 0) << name;
    EXPECT_EQ(type, fx::platform::kRegDword) << name;
    EXPECT_EQ(size, 4u) << name;
    return value;
  };
  EXPECT_EQ(lastScales.count(stored("Scale")), 1u);
  EXPECT_EQ(lastIntensities.count(stored("Intensity")), 1u);
  EXPECT_EQ(lastVariations.count(stored("Variation")), 1u);
  store.CloseKey(key);

  unsetenv("TONAVEX_REGISTRY_DIR");
  std::filesystem::remove_all(directory);
}

}  // namespace
