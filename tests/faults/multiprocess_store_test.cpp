// Several processes load libtonavex.so as hosts do and create and release effect objects at the
// same time over one settings store (a shared TONAVEX_REGISTRY_DIR). The machine-wide key exists
// and the user's does not, so the first objects make the user's copy of it. Every object saves
// Scale, Intensity and Variation at its release. While they run, the store's file always reads; at
// the end each stored value is one that an object wrote, and the one a last object of some process
// wrote, since nothing else writes them: no save is lost or lands in part, and the copy is whole.
//
// Also: a writer racing the first-use copies never sees its value overwritten by the copy, and
// concurrent registrations all succeed with the store a single one leaves.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "linux_file_registry.h"
#include "platform/registry.h"
#include "reg_export_format.h"
#include "tonavex/tonavex.h"

namespace {

using GetClassObjectFn = HRESULT (*)(const CLSID*, const IID*, void**);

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
    if (getClassObject(&CLSID_Tonavex, &IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) _exit(12);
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

void PutDword(fx::platform::Registry& store, fx::platform::RegKey root, const char* path, const std::string& name,
              uint32_t value) {
  fx::platform::RegKey key = 0;
  ASSERT_EQ(store.CreateKey(root, path, 0, fx::platform::kKeyAllAccess, &key), 0);
  ASSERT_EQ(store.SetValue(key, name.c_str(), fx::platform::kRegDword, reinterpret_cast<const uint8_t*>(&value), 4),
            0);
  store.CloseKey(key);
}

std::optional<uint32_t> GetDword(fx::platform::Registry& store, fx::platform::RegKey root, const char* path,
                                 const std::string& name) {
  fx::platform::RegKey key = 0;
  if (store.OpenKey(root, path, fx::platform::kKeyRead, &key) != 0) return std::nullopt;
  uint32_t value = 0;
  uint32_t size = 4;
  const int32_t rc = store.QueryValue(key, name.c_str(), nullptr, reinterpret_cast<uint8_t*>(&value), &size);
  store.CloseKey(key);
  if (rc != 0) return std::nullopt;
  return value;
}

// The machine-wide key of the copy: many values, so that a copy takes a while, "Merit" last.
constexpr int kMachineValues = 40;
constexpr uint32_t kMachineMerit = 0x00600800;
void PutMachineKey(fx::platform::Registry& store) {
  for (int i = 0; i < kMachineValues; ++i) {
    PutDword(store, fx::platform::kHkeyLocalMachine, kKeyPath, "Tuning" + std::to_string(i), static_cast<uint32_t>(i));
  }
  PutDword(store, fx::platform::kHkeyLocalMachine, kKeyPath, "Merit", kMachineMerit);
}

std::string MakeStoreDirectory() {
  char pattern[] = "/tmp/tonavex-multiprocess-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  setenv("TONAVEX_REGISTRY_DIR", pattern, 1);
  return pattern;
}

// A child that loads the module, creates one effect object and releases it: the first-use copy.
[[noreturn]] void RunOneObject() {
  void* module = dlopen(TONAVEX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) _exit(10);
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(module, "DllGetClassObject"));
  if (getClassObject == nullptr) _exit(11);
  IClassFactory* factory = nullptr;
  if (getClassObject(&CLSID_Tonavex, &IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) _exit(12);
  IUnknown* object = nullptr;
  const HRESULT created = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
  factory->Release();
  if (created != S_OK) _exit(13);
  object->Release();
  _exit(0);
}

void WaitForAll(const std::vector<pid_t>& children) {
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with status " << status;
  }
}

TEST(MultiProcessStoreTest, ConcurrentHostsNeverLoseOrBreakASave) {
  const std::string directory = MakeStoreDirectory();
  ASSERT_FALSE(directory.empty());
  {
    fx::platform::LinuxFileRegistry machine(directory);
    PutMachineKey(machine);
  }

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
  // The user's copy of the machine-wide key was made, whole.
  EXPECT_EQ(GetDword(store, fx::platform::kHkeyCurrentUser, kKeyPath, "Merit"), kMachineMerit);
  for (int i = 0; i < kMachineValues; ++i) {
    EXPECT_EQ(GetDword(store, fx::platform::kHkeyCurrentUser, kKeyPath, "Tuning" + std::to_string(i)),
              static_cast<uint32_t>(i));
  }

  unsetenv("TONAVEX_REGISTRY_DIR");
  std::filesystem::remove_all(directory);
}

// The user's key missing, the machine-wide one present: hosts making their first-use copy while a
// writer stores "Merit" in the user's key, the way settings set does. The copy adds only what the
// user's key lacks, in one transaction: the writer's value stands in every trial.
TEST(MultiProcessStoreTest, AFirstUseCopyNeverOverwritesAValueStoredMeanwhile) {
  constexpr int kTrials = 12;
  constexpr int kHosts = 3;
  constexpr uint32_t kWritten = 999;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const std::string directory = MakeStoreDirectory();
    ASSERT_FALSE(directory.empty());
    {
      fx::platform::LinuxFileRegistry machine(directory);
      PutMachineKey(machine);
    }
    std::vector<pid_t> children;
    for (int h = 0; h < kHosts; ++h) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) RunOneObject();
      children.push_back(pid);
    }
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // A moment later, spread over the trials so that some writes land inside a copy.
      std::this_thread::sleep_for(std::chrono::microseconds(500 * trial));
      fx::platform::LinuxFileRegistry store(directory);
      fx::platform::RegKey key = 0;
      if (store.CreateKey(fx::platform::kHkeyCurrentUser, kKeyPath, 0, fx::platform::kKeyAllAccess, &key) != 0) {
        _exit(20);
      }
      const uint32_t value = kWritten;
      const int32_t rc =
          store.SetValue(key, "Merit", fx::platform::kRegDword, reinterpret_cast<const uint8_t*>(&value), 4);
      _exit(rc == 0 ? 0 : 21);
    }
    children.push_back(writer);
    WaitForAll(children);
    fx::platform::LinuxFileRegistry store(directory);
    EXPECT_EQ(GetDword(store, fx::platform::kHkeyCurrentUser, kKeyPath, "Merit"), kWritten);
    unsetenv("TONAVEX_REGISTRY_DIR");
    std::filesystem::remove_all(directory);
  }
}

// Eight processes registering the module at once, a few rounds: every DllRegisterServer succeeds
// and the store ends as one registration alone leaves it.
TEST(MultiProcessStoreTest, ConcurrentRegistrationsAllSucceedWithTheSameResult) {
  using RegisterFn = HRESULT (*)();
  // Loads the module, waits at the gate (a pipe whose write end the parent closes to let every
  // child go at once), registers.
  auto registerOnce = [](int gate) -> int {
    void* module = dlopen(TONAVEX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return 10;
    auto registerServer = reinterpret_cast<RegisterFn>(dlsym(module, "DllRegisterServer"));
    if (registerServer == nullptr) return 11;
    char c;
    while (gate >= 0 && read(gate, &c, 1) > 0) {
    }
    return registerServer() == S_OK ? 0 : 12;
  };
  auto exported = [](const std::string& directory) {
    fx::platform::LinuxFileRegistry store(directory);
    std::string text;
    EXPECT_EQ(store.Export(&text), 0);
    return text;
  };

  const std::string single = MakeStoreDirectory();
  ASSERT_FALSE(single.empty());
  {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(registerOnce(-1));
    WaitForAll({pid});
  }
  const std::string expected = exported(single);
  EXPECT_NE(expected.find("HKEY_CLASSES_ROOT"), std::string::npos);

  const std::string shared = MakeStoreDirectory();
  ASSERT_FALSE(shared.empty());
  constexpr int kRegistrars = 8;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kRegistrars; ++p) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(gate[1]);
        _exit(registerOnce(gate[0]));
      }
      children.push_back(pid);
    }
    close(gate[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every child at the gate
    close(gate[1]);
    WaitForAll(children);
    EXPECT_EQ(exported(shared), expected);
  }
  unsetenv("TONAVEX_REGISTRY_DIR");
  std::filesystem::remove_all(single);
  std::filesystem::remove_all(shared);
}

}  // namespace
