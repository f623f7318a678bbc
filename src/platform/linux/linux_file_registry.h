// The registry store the module uses when it runs on Linux: one text file per hive, in the registry
// export format, in one directory:
//
//   HKEY_CURRENT_USER.reg, HKEY_LOCAL_MACHINE.reg, HKEY_CLASSES_ROOT.reg
//
// The files can be read and edited by hand and imported into a Windows registry. Every operation
// reads the file afresh; there is no cache. A change takes an exclusive advisory lock on the
// directory's lock file, reads the hive again under it, applies the change and replaces the file
// atomically (a temporary file in the same directory, flushed to disk, renamed over the old one,
// then the directory flushed). Writers in any number of processes therefore never lose each
// other's changes, and a reader or a process that dies at any moment sees the old file or the new
// one, never a mixture. The directory is created on the first change.
//
// A hive file that cannot be read or parsed is never replaced: reads see an empty hive and changes
// fail with kRegBadDb, so that a hand-edited file with a mistake keeps what it holds.
#pragma once

#include <string>

#include "tree_registry.h"

namespace fx::platform {

class LinuxFileRegistry : public TreeRegistry {
 public:
  explicit LinuxFileRegistry(std::string directory);

  // TONAVEX_REGISTRY_DIR, else $XDG_CONFIG_HOME/tonavex, else ~/.config/tonavex; empty when none
  // of them can be found.
  static std::string DefaultDirectory();
  static const char* HiveFileName(int hive) noexcept;

  const std::string& Directory() const noexcept { return directory_; }
  std::string HiveFilePath(int hive) const;

  // Every hive of the store as one text in the export format. kRegBadDb when a hive file cannot
  // be read or parsed (the text then holds the other hives).
  int32_t Export(std::string* text) noexcept;

 protected:
  int32_t ReadHive(int hive, ReadFn read) override;
  int32_t ModifyHive(int hive, ModifyFn modify) override;

 private:
  enum class Load { kOk, kMissing, kBroken };
  Load LoadHive(int hive, RegNode* tree) const;

  std::string directory_;
};

}  // namespace fx::platform
