// The settings store around the commands that create an effect: a private copy of the store for a
// run that keeps nothing, the check that a run which keeps its parameters did store them, and
// settings reset.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "io/file_io.h"
#include "linux_file_registry.h"
#include "linux_services.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "settings/registry_root.h"
#include "settings/settings_key.h"

namespace fx::host {
namespace {

// Use() points this variable at the private copy. Reason() spells the same name out in its
// message, so the two must change together.
constexpr char kRegistryVariable[] = "TONAVEX_REGISTRY_DIR";
// 64 MiB, or 67108864 bytes; a hive of exactly this size is still copied.
constexpr off_t kMaxCopiedHive = 64 << 20;
const int kHives[] = {platform::LinuxFileRegistry::kClassesRootHive, platform::LinuxFileRegistry::kCurrentUserHive,
                      platform::LinuxFileRegistry::kLocalMachineHive};

// Copies a regular file of at most kMaxCopiedHive bytes; anything else (missing, a FIFO, a folder)
// is left out, so the copy never blocks and the module sees no such hive.
void CopyHive(const std::string& from, const std::string& to) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer. The type is
  // then checked on the open descriptor, so the check and the reads concern the same file.
  const int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return;
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxCopiedHive) {
    close(in);
    return;
  }
  // O_EXCL makes an existing target an error rather than overwriting it, and mode 0600 keeps the
  // copied settings readable by their owner only.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    throw HostError{ErrorKind::kFile, "cannot copy the settings for this run to " + to + ": " + std::strerror(errno)};
  }
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file; a negative result is a read error and fails the copy.
      ok = n == 0;
      break;
    }
    // A short write counts as a failure too, so the run does not go on with a truncated hive.
    if (write(out, chunk, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  close(in);
  // close() stands first in the condition so that the descriptor is released even after a failed
  // copy; its own result matters because some write errors are reported only then.
  if (close(out) != 0 || !ok) throw HostError{ErrorKind::kFile, "cannot copy the settings for this run to " + to};
}

// Use() comes first: it records the store folder that NotStored() and Reason() name in their
// messages.
class StoreAccess final : public SettingsAccess {
 public:
  // With `keep` the run works on the real store and nothing is copied. Otherwise the hives go into
  // a private folder; with no store folder that one stays empty and the run starts without stored
  // values.
  void Use(bool keep) override {
    store_ = platform::LinuxFileRegistry::DefaultDirectory();
    if (keep) return;
    copy_ = std::make_unique<PrivateFolder>("tonavex-settings");
    if (!store_.empty()) {
      for (int hive : kHives) {
        const char* name = platform::LinuxFileRegistry::HiveFileName(hive);
        CopyHive(store_ + "/" + name, copy_->Path() + "/" + name);
      }
    }
    // Comes after the copying, so a failed copy throws with the environment unchanged. The last
    // argument replaces a value the user has set.
    setenv(kRegistryVariable, copy_->Path().c_str(), 1);
  }

  std::optional<std::string> NotStored(const ParamValues& values) override {
    // The services must be in place before the key is made, since the key is given no registry of
    // its own.
    platform::ScopedServices services(platform::LinuxServices());
    const std::string path = EffectKeyPath();
    settings::CSettingsKey key(path.c_str(), platform::kKeyRead);
    struct Expected {
      const char* name;
      uint32_t stored;
    };
    // Intensity and Variation are stored with 64 added, so -10 is expected as 54. The sum is made
    // in 64 bits, then cut to the 32 bits of a stored value.
    const Expected expected[] = {{"Scale", static_cast<uint32_t>(values.scale)},
                                 {"Intensity", static_cast<uint32_t>(static_cast<int64_t>(values.intensity) + 64)},
                                 {"Variation", static_cast<uint32_t>(static_cast<int64_t>(values.variation) + 64)}};
    std::string missing;
    for (const Expected& e : expected) {
      uint32_t value = 0;
      // A value that cannot be read and one that differs are reported alike, by name.
      if (key.ReadDword(e.name, value, 0) != 0 || value != e.stored) {
        missing += std::string(missing.empty() ? "" : ", ") + e.name;
      }
    }
    if (missing.empty()) return std::nullopt;
    return "the effect could not keep " + missing + " in the settings store " +
           (store_.empty() ? std::string("(none)") : store_) + ": " + Reason() +
           "; the next run will not start from this run's parameters";
  }

 private:
  // Why the store did not take the values, as far as the files show it.
  std::string Reason() const {
    // The checks run from the folder inwards and the first that fits gives the answer, so the file
    // types are known before the registry opens anything.
    if (store_.empty()) return "no store folder (set TONAVEX_REGISTRY_DIR or HOME)";
    struct stat st {};
    if (stat(store_.c_str(), &st) != 0) return "the folder cannot be made: " + std::string(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    const std::string lock = store_ + "/registry.lock";
    if (stat(lock.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return lock + " is not a regular file";
    const std::string hive =
        store_ + "/" + platform::LinuxFileRegistry::HiveFileName(platform::LinuxFileRegistry::kCurrentUserHive);
    if (stat(hive.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return hive + " is not a regular file";
    if (access(store_.c_str(), W_OK) != 0) return "the folder is not writable: " + std::string(std::strerror(errno));
    platform::LinuxFileRegistry store(store_);
    const std::string problem = store.HiveProblem(platform::LinuxFileRegistry::kCurrentUserHive);
    if (!problem.empty()) return hive + " cannot be used (" + problem + "; such a file is never rewritten)";
    std::string text;
    // HiveProblem() was asked about the user's hive alone; this catches a bad database the export
    // meets elsewhere.
    if (store.Export(&text) == platform::kRegBadDb) {
      return "a hive file cannot be read or parsed (such a file is never rewritten; tonavex registry export shows "
             "the others)";
    }
    // Reached when no check above found a cause, hence the guarded wording.
    return "the values read back differ (the disk may be full, or another program changed them meanwhile)";
  }

  std::string store_;
  // The private copy, from before the module reads it until after the effects saved into it.
  std::unique_ptr<PrivateFolder> copy_;
};

}  // namespace

std::unique_ptr<SettingsAccess> MakeSettingsAccess() { return std::make_unique<StoreAccess>(); }

// Deletes the three parameter values and leaves the key itself in place. Running it again
// succeeds, because a missing key or value counts as already reset.
int RunSettingsReset(const CommonOptions& common) {
  PrepareEnvironment(common, "");
  platform::ScopedServices services(platform::LinuxServices());
  const std::string path = EffectKeyPath();
  platform::Registry& registry = *platform::GetServices().registry;
  // The user's values; the machine's (HKEY_LOCAL_MACHINE), where there are any, stay the defaults.
  const platform::RegKey hive = settings::CSettingsKey(path.c_str(), platform::kKeyRead).Hive();
  platform::RegKey key = 0;
  // Opens the hive the settings key reports, or the current user's when it reports 0.
  const int32_t opened = registry.OpenKey(hive != 0 ? hive : platform::kHkeyCurrentUser, path.c_str(),
                                          platform::kKeySetValue, &key);
  if (opened == platform::kRegFileNotFound) return kExitOk;  // nothing stored
  if (opened != platform::kRegOk) {
    throw HostError{ErrorKind::kFile, "cannot open " + path + " in the settings store " +
                                   platform::LinuxFileRegistry::DefaultDirectory() + ": error " +
                                   std::to_string(opened)};
  }
  int32_t failed = platform::kRegOk;
  // One failed deletion does not stop the others; the last error code is the one reported.
  for (const char* name : {"Scale", "Intensity", "Variation"}) {
    const int32_t rc = registry.DeleteValue(key, name);
    if (rc != platform::kRegOk && rc != platform::kRegFileNotFound) failed = rc;
  }
  // Closed before the result is examined, so the throw below does not leave the key open.
  registry.CloseKey(key);
  if (failed != platform::kRegOk) {
    throw HostError{ErrorKind::kFile, "cannot remove the stored values of " + path + " in " +
                                   platform::LinuxFileRegistry::DefaultDirectory() + ": error " +
                                   std::to_string(failed)};
  }
  return kExitOk;
}

}  // namespace fx::host
