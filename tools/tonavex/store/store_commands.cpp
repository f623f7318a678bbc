// The commands about the settings store and the processor: settings, settings set, cpu and
// registry export. They use the same registry code as the module, over the Linux persistent
// store, and the module's processor probe.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "commands/commands.h"
#include "cpu/cpu_info.h"
#include "io/file_io.h"
#include "linux_file_registry.h"
#include "linux_services.h"
#include "platform/registration_runtime.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "settings/registry_root.h"
#include "settings/settings_key.h"
#include "tonavex/com_base.h"

namespace fx::host {
namespace {

constexpr char kEffectKeyName[] = "Tonavex";
constexpr int32_t kRegistryRootIndex = 4;

// The store as the module sees it, for the lifetime of one command.
class StoreSession {
 public:
  explicit StoreSession(const CommonOptions& common) {
    PrepareEnvironment(common, "");
    services_.emplace(platform::LinuxServices());
  }

 private:
  std::optional<platform::ScopedServices> services_;
};

std::string RegistryRoot() {
  char root[260] = {};
  settings::ResolveRegistryRoot(kRegistryRootIndex, root, sizeof root - 1, true);
  return root;
}

// A failed store as the message names it: the HRESULT, and what it means where known.
std::string DescribeStoreError(int32_t result) {
  const auto hr = static_cast<uint32_t>(platform::HresultFromWin32(result));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", hr);
  const char* meaning = nullptr;
  switch (result) {
    case E_FAIL: meaning = "the key could not be opened or created"; break;
    case platform::kRegAccessDenied: meaning = "access denied"; break;
    case platform::kRegInvalidParameter: meaning = "the store cannot hold this name"; break;
    case platform::kRegWriteFault: meaning = "the store's file or folder cannot be written"; break;
    case platform::kRegBadDb: meaning = "the store's file cannot be read or parsed"; break;
    case platform::kRegTimeout: meaning = "the store stayed locked by another process"; break;
    case platform::kRegNotEnoughMemory: meaning = "out of memory"; break;
    default: break;
  }
  return meaning != nullptr ? std::string(code) + " (" + meaning + ")" : std::string(code);
}

struct Stored {
  bool present = false;
  uint32_t value = 0;
};

Stored ReadValue(settings::CSettingsKey& key, const char* name) {
  Stored s;
  s.present = key.ReadDword(name, s.value, 0) == 0;
  return s;
}

std::string Hex(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", v);
  return buffer;
}

// A user value of a setting as the effect reads it, and its stored form.
struct SettingName {
  const char* name;
  bool underRoot;   // stored directly under the registry root rather than in the effect's key
  int32_t offset;   // stored = value + offset
  bool isSigned;
  bool ranged;      // one of the effect's parameters, with the range its parameter table declares
  int32_t minimum;
  int32_t maximum;
};

const SettingName kSettings[] = {
    {"Scale", false, 0, true, true, 0, 100},
    {"Intensity", false, 64, true, true, -64, 64},
    {"Variation", false, 64, true, true, -64, 64},
    {"VLUINTENSITYMAX", false, 0, true, false, 0, 0},
    {"VLUINTENSITYMIN", false, 0, true, false, 0, 0},
    {"Merit", false, 0, false, false, 0, 0},
    {"CPUCHECK", true, 0, false, false, 0, 0},
};

const SettingName* FindSetting(const std::string& name) {
  for (const SettingName& s : kSettings) {
    if (strcasecmp(s.name, name.c_str()) == 0) return &s;
  }
  return nullptr;
}

bool ParseValue(const std::string& text, bool isSigned, int64_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  if (isSigned ? (v < INT32_MIN || v > INT32_MAX) : (v < 0 || v > UINT32_MAX)) return false;
  *value = v;
  return true;
}

// Every feature bit the probe names, set or not, lowest first.
std::string FeatureNames(uint32_t features) {
  std::string out;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint32_t mask = uint32_t{1} << bit;
    const char* name = nullptr;
    if (cpu::FeatureNames(mask, &name, 1) == 0) continue;
    out += std::string("  ") + ((features & mask) != 0 ? "yes " : "no  ") + "CPUF_" + name + " (" + Hex(mask) + ")\n";
  }
  return out;
}

std::string VendorClassNames(uint32_t vendorClass) {
  const char* names[32] = {};
  const uint32_t count = cpu::VendorClassNames(vendorClass, names, 32);
  std::string out;
  for (uint32_t i = 0; i < count; ++i) out += std::string(out.empty() ? "" : " ") + "CPUV_" + names[i];
  return out.empty() ? "none" : out;
}

}  // namespace

std::string EffectKeyPath() {
  std::string path(settings::ComposeSettingsKeyPath(kEffectKeyName, nullptr, 0), '\0');
  settings::ComposeSettingsKeyPath(kEffectKeyName, path.data(), path.size() + 1);
  return path;
}

int RunSettingsShow(const CommonOptions& common, bool all) {
  StoreSession session(common);
  const std::string path = EffectKeyPath();
  // Read-only: showing the settings neither creates the user's key nor copies the machine's.
  settings::CSettingsKey key(path.c_str(), platform::kKeyRead);
  const std::string dir = platform::LinuxFileRegistry::DefaultDirectory();
  std::printf("settings of %s in %s\n", path.c_str(), dir.empty() ? "(no store folder)" : dir.c_str());
  // The effect's parameters as the effect reads them: the stored word less the offset, modulo 2^32.
  struct Shown {
    const char* name;
    int32_t fallback;
  };
  for (const Shown& shown : {Shown{"Scale", 100}, Shown{"Intensity", 0}, Shown{"Variation", 0}}) {
    const SettingName& setting = *FindSetting(shown.name);
    const Stored s = ReadValue(key, setting.name);
    if (!s.present) {
      std::printf("  %-10s %6d   (not stored: the default)\n", setting.name, shown.fallback);
      continue;
    }
    const auto value = static_cast<int32_t>(s.value - static_cast<uint32_t>(setting.offset));
    std::string notes;
    if (all) {
      notes = "stored " + std::to_string(static_cast<int32_t>(s.value)) +
              (setting.offset != 0 ? ", the value + " + std::to_string(setting.offset) : std::string());
    }
    if (value < setting.minimum || value > setting.maximum) {
      notes += std::string(notes.empty() ? "" : "; ") + "outside the effect's range, " +
               std::to_string(setting.minimum) + " to " + std::to_string(setting.maximum);
    }
    std::printf("  %-10s %6d%s\n", setting.name, value, notes.empty() ? "" : ("   (" + notes + ")").c_str());
  }
  if (!all) return kExitOk;
  const Stored rangeMax = ReadValue(key, "VLUINTENSITYMAX");
  const Stored rangeMin = ReadValue(key, "VLUINTENSITYMIN");
  const Stored merit = ReadValue(key, "Merit");
  uint32_t cpuCheck = 0;
  {
    settings::CSettingsKey root(RegistryRoot().c_str(), platform::kKeyRead);
    cpuCheck = ReadValue(root, "CPUCHECK").value;
  }
  const auto maxValue = rangeMax.present ? static_cast<int32_t>(rangeMax.value) : 120;
  const auto minValue = rangeMin.present ? static_cast<int32_t>(rangeMin.value) : -120;
  std::printf("  %-10s %d to %d per cent%s\n", "Range", minValue, maxValue,
              rangeMax.present || rangeMin.present ? "" : "   (not stored: the default)");
  std::printf("  %-10s %u%s\n", "Merit", merit.value, merit.present ? "" : "   (not stored: the default)");
  std::printf("  %-10s %s   (under %s)\n", "CPUCHECK", Hex(cpuCheck).c_str(), RegistryRoot().c_str());
  return kExitOk;
}

int RunSettingsSet(const CommonOptions& common, const std::vector<std::string>& assignments, bool raw) {
  struct Change {
    const SettingName* setting;
    uint32_t stored;
  };
  std::vector<Change> changes;
  for (const std::string& a : assignments) {
    const size_t eq = a.find('=');
    if (eq == std::string::npos) throw HostError{ErrorKind::kUsage, "\"" + a + "\" is not NAME=VALUE"};
    const SettingName* setting = FindSetting(a.substr(0, eq));
    if (setting == nullptr) {
      std::string names;
      for (const SettingName& s : kSettings) names += std::string(names.empty() ? "" : ", ") + s.name;
      throw HostError{ErrorKind::kUsage, "unknown setting \"" + a.substr(0, eq) + "\"; the settings are " + names};
    }
    int64_t value = 0;
    // A stored number of a signed setting is any 32-bit word, written signed or not.
    const bool word = raw && setting->isSigned;
    const std::string text = a.substr(eq + 1);
    if (!ParseValue(text, setting->isSigned, &value) && !(word && ParseValue(text, false, &value))) {
      throw HostError{ErrorKind::kUsage, "\"" + a.substr(eq + 1) + "\" is not a valid value for " + setting->name};
    }
    if (!raw && setting->ranged && (value < setting->minimum || value > setting->maximum)) {
      throw HostError{ErrorKind::kUsage, std::string(setting->name) + " " + std::to_string(value) +
                                      " is outside the effect's range, " + std::to_string(setting->minimum) +
                                      " to " + std::to_string(setting->maximum) +
                                      " (settings set --raw stores a number as it is)"};
    }
    changes.push_back({setting, static_cast<uint32_t>(raw ? value : value + setting->offset)});
  }
  StoreSession session(common);
  std::vector<std::string> paths;
  for (const Change& c : changes) paths.push_back(c.setting->underRoot ? RegistryRoot() : EffectKeyPath());
  // All values of the command are stored in one transaction: all of them or none. The body only
  // notes which value failed (it must not throw); the message is made afterwards.
  size_t failed = changes.size();
  int32_t failedResult = 0;
  platform::Registry& registry = *platform::GetServices().registry;
  const int32_t stored = platform::Transact(registry, [&]() -> bool {
    for (size_t i = 0; i < changes.size(); ++i) {
      settings::CSettingsKey key(paths[i].c_str(), platform::kKeyAllAccess);
      failedResult = key.WriteDword(changes[i].setting->name, changes[i].stored);
      if (failedResult != 0) {
        failed = i;
        return false;
      }
    }
    return true;
  });
  std::string failure;
  if (failed < changes.size()) {
    failure = std::string("cannot store ") + changes[failed].setting->name + " in " + paths[failed] + ": " +
              DescribeStoreError(failedResult);
  } else if (stored != 0) {
    failure = "cannot store the settings: " + DescribeStoreError(stored);
  }
  if (!failure.empty()) {
    const platform::LinuxFileRegistry store(platform::LinuxFileRegistry::DefaultDirectory());
    std::string file = "(no store folder)";
    if (!store.Directory().empty()) {
      constexpr int kHive = platform::TreeRegistry::kCurrentUserHive;
      file = store.HiveFilePath(kHive);
      const std::string problem = store.HiveProblem(kHive);
      if (!problem.empty()) file += " (" + problem + ")";
    }
    throw HostError{ErrorKind::kFile,
                    failure + "; store file " + file + (changes.size() > 1 ? "; nothing was stored" : "")};
  }
  return kExitOk;
}

int RunCpu(const CommonOptions& common, SettingsAccess& store) {
  {
    StoreSession session(common);
    const cpu::CCpuInfo info;
    std::printf("vendor: %s\n", info.vendor[0] != '\0' ? info.vendor : "(none)");
    std::printf("vendor class: %s (%s)\n", Hex(info.vendorClass).c_str(), VendorClassNames(info.vendorClass).c_str());
    std::printf("signature: %s, extended signature: %s\n", Hex(info.signature).c_str(),
                Hex(info.extSignature).c_str());
    std::printf("features: %s\n%s", Hex(info.features).c_str(), FeatureNames(info.features).c_str());
    const char* vectors[8] = {};
    const uint32_t vectorCount = cpu::VectorNames(info.vectors, vectors, 8);
    std::string vectorText;
    for (uint32_t i = 0; i < vectorCount && i < 8; ++i) vectorText += std::string(i == 0 ? "" : " ") + vectors[i];
    std::printf("vector extensions: %s\n", vectorText.empty() ? "none" : vectorText.c_str());
  }
  // The decision an effect object of the module makes from this probe.
  const char* forced = std::getenv("TONAVEX_KERNEL");
  const std::optional<Effect::RowKernelReport> kernel = ModuleRowKernel(common, store);
  if (!kernel) {
    std::printf("kernel: unknown (the module does not report its kernel)\n");
  } else if (kernel->fixedPoint) {
    std::printf("kernel: mmx (fixed point, variant %s)\n", kernel->variant.c_str());
  } else {
    std::printf("kernel: scalar\n");
  }
  if (forced != nullptr && forced[0] != '\0') std::printf("TONAVEX_KERNEL=%s overrides the choice\n", forced);
  return kExitOk;
}

int RunRegistryExport(const CommonOptions& common) {
  PrepareEnvironment(common, "");
  platform::LinuxFileRegistry store(platform::LinuxFileRegistry::DefaultDirectory());
  if (store.Directory().empty()) throw HostError{ErrorKind::kFile, "no settings store: set TONAVEX_REGISTRY_DIR or HOME"};
  std::string text;
  const int32_t result = store.Export(&text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (result != 0) {
    throw HostError{ErrorKind::kFile, "a hive file in " + store.Directory() + " cannot be read (error " +
                                   std::to_string(result) + "); the export holds the other hives"};
  }
  return kExitOk;
}

}  // namespace fx::host
