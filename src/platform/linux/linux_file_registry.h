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
// fail with kRegBadDb, so that a hand-edited file with a mistake keeps what it holds. A hive path
// that is not a regular file (a FIFO, a device, a directory) counts as such a file and is never
// opened for a read that could block.
//
// Waiting for the lock is bounded: a holder that keeps it (stopped, or hung) longer than the lock
// timeout (10 s) makes the change fail with kRegTimeout instead of blocking its caller.
//
// Transact holds the lock for a whole transaction: the hives are read once under it, the calls of
// the transaction's thread work on those copies, and the hives it changed are stored when it ends
// (each hive file replaced as above), or not at all when the body drops its changes. Other
// threads of the process wait for the transaction to end.
#pragma once

#include <chrono>
#include <mutex>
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

  // Why the hive's file cannot be used ("line 3: a value name holds a line break", "not a
  // regular file"), or empty when it can (or is missing).
  std::string HiveProblem(int hive) const;

  int32_t Transact(bool (*body)(void* context), void* context) noexcept override;

  static constexpr std::chrono::milliseconds kDefaultLockTimeout{10000};
  // How long a change waits for the store's lock before it fails with kRegTimeout.
  void SetLockTimeout(std::chrono::milliseconds timeout) noexcept { lockTimeout_ = timeout; }

 protected:
  int32_t ReadHive(int hive, ReadFn read) override;
  int32_t ModifyHive(int hive, ModifyFn modify) override;

 private:
  enum class Load { kOk, kMissing, kBroken };
  Load LoadHive(int hive, RegNode* tree, std::string* problem = nullptr) const;
  // Opens the lock file and takes the lock within the timeout: the descriptor (closing it releases
  // the lock), or -1 with `*error` set.
  int LockStore(int32_t* error) const;

  // A hive as a transaction holds it.
  struct Held {
    bool loaded = false;
    bool broken = false;
    bool changed = false;
    RegNode tree;
  };
  Held& HeldHive(int hive);

  std::string directory_;
  std::chrono::milliseconds lockTimeout_ = kDefaultLockTimeout;
  std::recursive_mutex mutex_;  // held by a transaction, and by every change
  int depth_ = 0;               // transactions open on the thread holding mutex_
  Held held_[kHiveCount];
};

}  // namespace fx::platform
