/*
 * Turns registry operations into reads and whole-file rewrites of the hive files. A plain change
 * runs LockStore, LoadHive, the caller's function, WriteRegText and ReplaceFile in that order, so
 * it works on what the last writer left. While depth_ is above 0, reads and changes go to the
 * trees in held_ instead, and the outermost Transact writes the changed ones at its end. mutex_ is
 * taken before the file lock and keeps depth_ and held_ to one thread at a time.
 */
#include "linux_file_registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <utility>

#include "reg_export_format.h"

namespace fx::platform {
namespace {

constexpr char kLockFileName[] = "registry.lock";
constexpr char kTempSuffix[] = ".tmp";
// 64 << 20 is 67,108,864 bytes; a file of exactly that size still passes the checks.
constexpr off_t kMaxHiveFileSize = 64 << 20;

// Owns one descriptor, or none when fd_ is -1. Release and Close store -1 before anything else, so
// the destructor cannot close the same number a second time.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const noexcept { return fd_; }
  // Hands the descriptor over without closing it.
  int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes now and reports whether the close succeeded.
  bool Close() noexcept {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

const char* RootName(int hive) {
  switch (hive) {
    case TreeRegistry::kClassesRootHive:
      return kClassesRootName;
    case TreeRegistry::kCurrentUserHive:
      return kCurrentUserName;
    default:
      return kLocalMachineName;
  }
}

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Creates each level in turn: for "/a/b" it makes "/a", then "/a/b". Starting at 1 skips the empty
// prefix before a leading slash. mkdir reports EEXIST for a plain file too, so the final stat
// decides.
bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces `path` by a file holding `text`: the old file or the new one is there at every moment.
bool ReplaceFile(const std::string& directory, const std::string& path, const std::string& text) {
  mode_t mode = 0600;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // Both callers hold the store's lock, so one fixed temporary name is enough.
  const std::string temp = path + kTempSuffix;
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  // fchmod applies the old file's permission bits whatever the umask is, and fsync puts the text
  // on disk before the rename exposes it.
  const bool written = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  // Close comes first so that it runs even after a failed write; a failure up to the rename leaves
  // the old file in place.
  if (!fd.Close() || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // the rename is done; a failed flush does not undo it
  return true;
}

}  // namespace

LinuxFileRegistry::LinuxFileRegistry(std::string directory) : directory_(std::move(directory)) {}

std::string LinuxFileRegistry::DefaultDirectory() {
  std::string dir = EnvValue("TONAVEX_REGISTRY_DIR");
  if (!dir.empty()) return dir;
  dir = EnvValue("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over and HOME is tried next.
  if (!dir.empty() && dir.front() == '/') return dir + "/tonavex";
  std::string home = EnvValue("HOME");
  if (home.empty()) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  // A registry built on an empty directory reads its hives as missing, and its changes fail with
  // kRegWriteFault because MakeDirectories rejects an empty path.
  if (home.empty()) return std::string();
  return home + "/.config/tonavex";
}

const char* LinuxFileRegistry::HiveFileName(int hive) noexcept {
  switch (hive) {
    case kClassesRootHive:
      return "HKEY_CLASSES_ROOT.reg";
    case kCurrentUserHive:
      return "HKEY_CURRENT_USER.reg";
    default:
      return "HKEY_LOCAL_MACHINE.reg";
  }
}

std::string LinuxFileRegistry::HiveFilePath(int hive) const { return directory_ + "/" + HiveFileName(hive); }

LinuxFileRegistry::Load LinuxFileRegistry::LoadHive(int hive, RegNode* tree, std::string* problem) const {
  auto broken = [&](std::string why) {
    if (problem != nullptr) *problem = std::move(why);
    return Load::kBroken;
  };
  tree->Clear();
  if (directory_.empty()) return Load::kMissing;
  // O_NONBLOCK: a FIFO in a hive's place must not stall the open; such a file is refused below.
  UniqueFd fd(::open(HiveFilePath(hive).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // Only ENOENT counts as missing. Any other failure, such as a denied open, is kBroken, which
  // keeps ModifyHive from writing a new file over one it could not read.
  if (fd.get() < 0) return errno == ENOENT ? Load::kMissing : broken(std::strerror(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return broken(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return broken("not a regular file");
  if (st.st_size > kMaxHiveFileSize) return broken("larger than 64 MiB");
  std::string text;
  char chunk[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return broken(std::strerror(errno));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // The file can grow after fstat, so the limit is checked again on what was read.
    if (text.size() > static_cast<size_t>(kMaxHiveFileSize)) return broken("larger than 64 MiB");
  }
  RegDocument document;
  RegParseError error;
  if (!ParseRegText(text, &document, &error)) {
    return broken("line " + std::to_string(error.line) + ": " + error.message);
  }
  const char* rootName = RootName(hive);
  for (auto& [name, root] : document.roots) {
    // A hive file holds its own hive only.
    if (!NameEquals(name, rootName)) return broken("holds the key " + name + ", not " + rootName);
    *tree = std::move(root);
  }
  return Load::kOk;
}

std::string LinuxFileRegistry::HiveProblem(int hive) const {
  RegNode tree;
  std::string problem;
  LoadHive(hive, &tree, &problem);
  return problem;
}

int LinuxFileRegistry::LockStore(int32_t* error) const {
  if (!MakeDirectories(directory_)) {
    *error = kRegWriteFault;
    return -1;
  }
  const std::string lockPath = directory_ + "/" + kLockFileName;
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (lock.get() < 0) {
    *error = kRegWriteFault;
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + lockTimeout_;
  auto pause = std::chrono::milliseconds(1);
  // Polls because a blocking flock has no timeout. The pauses run 1, 2, 4, 8, 16, 32, then 50 ms,
  // each cut to the time left, so the lock is tried at least once even with a timeout of 0.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      *error = kRegWriteFault;
      return -1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      *error = kRegTimeout;
      return -1;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return lock.Release();
}

// Loads a hive at its first use in a transaction and returns the same copy afterwards. The broken
// mark makes ModifyHive refuse the hive, so it is never marked changed and never written back.
LinuxFileRegistry::Held& LinuxFileRegistry::HeldHive(int hive) {
  Held& held = held_[hive];
  if (!held.loaded) {
    held.broken = LoadHive(hive, &held.tree) == Load::kBroken;
    held.loaded = true;
  }
  return held;
}

int32_t LinuxFileRegistry::ReadHive(int hive, ReadFn read) {
  // Outside a transaction the file is read as it is: a change replaces it whole. A transaction of
  // another thread of the process is waited for.
  std::lock_guard lock(mutex_);
  // With mutex_ held, a depth above 0 can only be this thread's own transaction, so the read sees
  // the changes made in it so far.
  if (depth_ > 0) return read(HeldHive(hive).tree);
  RegNode tree;
  LoadHive(hive, &tree);  // a file that cannot be read or parsed reads as an empty hive
  return read(tree);
}

int32_t LinuxFileRegistry::ModifyHive(int hive, ModifyFn modify) {
  std::lock_guard guard(mutex_);
  // The transaction already holds the file lock through another descriptor; calling LockStore here
  // would wait for its own thread until the timeout.
  if (depth_ > 0) {
    Held& held = HeldHive(hive);
    if (held.broken) return kRegBadDb;
    // The change is tried on a copy, so that one that fails half-way leaves nothing behind.
    RegNode tree = held.tree;
    bool changed = false;
    const int32_t rc = modify(tree, changed);
    if (rc != kRegOk || !changed) return rc;
    held.tree = std::move(tree);
    held.changed = true;
    return kRegOk;
  }
  int32_t error = kRegOk;
  UniqueFd lock(LockStore(&error));
  if (lock.get() < 0) return error;
  // Closing the lock file at the end of the scope releases the lock.
  RegNode tree;
  // A missing file is no error here: the change starts from an empty tree and ReplaceFile creates
  // the file.
  if (LoadHive(hive, &tree) == Load::kBroken) return kRegBadDb;
  bool changed = false;
  const int32_t rc = modify(tree, changed);
  if (rc != kRegOk || !changed) return rc;
  std::string text;
  if (!WriteRegText(RootName(hive), tree, &text)) return kRegInvalidParameter;
  return ReplaceFile(directory_, HiveFilePath(hive), text) ? kRegOk : kRegWriteFault;
}

int32_t LinuxFileRegistry::Transact(bool (*body)(void* context), void* context) noexcept {
  std::lock_guard guard(mutex_);
  // A nested transaction joins the outer one: what its body returns is ignored, and the outermost
  // body decides whether the changes are stored.
  if (depth_ > 0) {
    ++depth_;
    body(context);
    --depth_;
    return kRegOk;
  }
  int32_t rc = kRegOk;
  UniqueFd lock(LockStore(&rc));
  if (lock.get() < 0) return rc;
  for (Held& held : held_) held = Held();
  depth_ = 1;
  const bool keep = body(context);
  depth_ = 0;
  if (keep) {
    try {
      // Hives are stored in index order and the first failure ends the loop; those replaced before
      // it stay replaced.
      for (int hive = 0; hive < kHiveCount && rc == kRegOk; ++hive) {
        const Held& held = held_[hive];
        if (!held.changed) continue;
        std::string text;
        if (!WriteRegText(RootName(hive), held.tree, &text)) {
          rc = kRegInvalidParameter;
        } else if (!ReplaceFile(directory_, HiveFilePath(hive), text)) {
          rc = kRegWriteFault;
        }
      }
    } catch (...) {
      rc = kRegNotEnoughMemory;
    }
  }
  // Drops the copies while the lock is still held, so nothing carries over into the next
  // transaction.
  for (Held& held : held_) held = Held();
  return rc;
}

// Reads the files and not held_, so changes of a transaction still open are not in the text.
int32_t LinuxFileRegistry::Export(std::string* text) noexcept {
  if (text == nullptr) return kRegInvalidParameter;
  try {
    RegDocument document;
    int32_t rc = kRegOk;
    for (int hive = 0; hive < kHiveCount; ++hive) {
      RegNode tree;
      if (LoadHive(hive, &tree) == Load::kBroken) rc = kRegBadDb;
      if (!tree.Empty()) document.roots.emplace(RootName(hive), std::move(tree));
    }
    if (!WriteRegText(document, text)) return kRegInvalidParameter;
    return rc;
  } catch (...) {
    return kRegNotEnoughMemory;
  }
}

}  // namespace fx::platform
