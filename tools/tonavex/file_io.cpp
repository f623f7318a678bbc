/*
 * Reads input from a descriptor and writes output so that a regular file is replaced only once it
 * is complete. OutputFile fills a temporary file beside the target, and Commit renames it into
 * place; if it is destroyed without a Commit, the temporary file is removed. Standard output,
 * devices and pipes are written directly. The temporary paths are also kept in global slots, from
 * which the signal handler deletes them. Read and Write only record errno, while the constructors
 * and Commit throw HostError.
 */
#include "file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pipe_buffer.h"

namespace fx::host {
namespace {

// Temporary files that a signal must remove: fixed slots, so the handler touches no allocator.
constexpr int kCleanupSlots = 4;
constexpr size_t kCleanupPathMax = 4096;
char g_cleanupPaths[kCleanupSlots][kCleanupPathMax];
// Of type sig_atomic_t, so that the handler can read a flag at any moment without seeing it half
// written.
volatile sig_atomic_t g_cleanupUsed[kCleanupSlots];

// Returns the slot, or -1 if the path with its final zero exceeds the slot or all slots are taken;
// the destructor then still removes the file, but a signal does not. The path is copied before the
// flag is set, as the handler looks only at flagged slots.
int RegisterCleanup(const std::string& path) {
  if (path.size() >= kCleanupPathMax) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (!g_cleanupUsed[i]) {
      std::memcpy(g_cleanupPaths[i], path.c_str(), path.size() + 1);
      g_cleanupUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void UnregisterCleanup(int slot) {
  if (slot >= 0) g_cleanupUsed[slot] = 0;
}

void CleanupOnSignal(int signo) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_cleanupUsed[i]) unlink(g_cleanupPaths[i]);
  }
  // With the default action restored, raising the signal again ends the process by that signal, so
  // its parent sees the true cause and not a normal exit.
  signal(signo, SIG_DFL);
  raise(signo);
}

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

FdSource::FdSource(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
    WidenPipe(fd_);
    return;
  }
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw HostError{kExitFile, "cannot open " + path + ": " + ErrnoText(errno)};
  owned_ = true;
  WidenPipe(fd_);
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    // Opening a directory for reading succeeds, hence the check. The descriptor is closed by hand
    // because no destructor runs when a constructor throws.
    close(fd_);
    throw HostError{kExitFile, "cannot read " + path + ": it is a directory"};
  }
}

FdSource::~FdSource() {
  if (owned_) close(fd_);
}

// Pipes may deliver less than asked, so this repeats until `n` bytes are there. A smaller result
// means the end of the input or an error, and after an error `errno_` is set.
size_t FdSource::Read(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = read(fd_, dst + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      break;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

std::string FdSource::ErrorText() const { return name_ + ": " + ErrnoText(errno_); }

// Gives the bytes left from the current position, for regular files only: at position 300 of a
// 1000-byte file it is 700.
std::optional<uint64_t> FdSource::KnownSize() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (pos < 0 || pos > st.st_size) return std::nullopt;
  return static_cast<uint64_t>(st.st_size - pos);
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path == "-") {
    stdout_ = true;
    fd_ = STDOUT_FILENO;
    WidenPipe(fd_);
    return;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw HostError{kExitFile, "cannot write " + path + ": it is a directory"};
    if (!S_ISREG(st.st_mode)) {
      // A device, pipe or socket is written as it is: renaming over it would replace it.
      fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) throw HostError{kExitFile, "cannot open " + path + " for writing: " + ErrnoText(errno)};
      WidenPipe(fd_);
      stream_ = true;
      return;
    }
  }
  // Through a symbolic link the file it names is replaced, and the link stays.
  std::string target = path;
  struct stat lst {};
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  targetPath_ = target;
  const size_t slash = target.rfind('/');
  // "out/a.y4m" splits into "out" and "a.y4m" and gives the temporary name
  // "out/.a.y4m.tmp-XXXXXX". It has to be in the target's folder because rename does not work
  // across file systems.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) throw HostError{kExitFile, "cannot write " + path + ": it names a folder"};
  std::string temp = (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".tmp-XXXXXX";
  fd_ = mkstemp(temp.data());
  if (fd_ < 0) throw HostError{kExitFile, "cannot create " + path + ": " + ErrnoText(errno)};
  // mkstemp creates the file for the owner only; give it the permissions a new file would get.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives the
  // mode 0644.
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  tempPath_ = temp;
  cleanupSlot_ = RegisterCleanup(tempPath_);
}

OutputFile::~OutputFile() {
  // A committed stream was already closed by Commit.
  if (stream_ && !committed_) close(fd_);
  if (stdout_ || stream_ || committed_) return;
  if (fd_ >= 0) close(fd_);
  unlink(tempPath_.c_str());
  UnregisterCleanup(cleanupSlot_);
}

// Repeats after partial writes. On failure the error stays in `errno_`, and a later Commit refuses
// to finish the file.
bool OutputFile::Write(const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t put = write(fd_, data + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

void OutputFile::Commit() {
  if (stdout_) return;
  if (errno_ != 0) throw HostError{kExitFile, "cannot write " + path_ + ": " + ErrnoText(errno_)};
  if (stream_) {
    // Set before the close, so that the destructor does not close the descriptor again even if
    // this close fails.
    committed_ = true;
    if (close(fd_) != 0) throw HostError{kExitFile, "cannot write " + path_ + ": " + ErrnoText(errno)};
    return;
  }
  // The order is flush, close, rename, so that the final name never refers to data not yet
  // flushed. EINVAL is let through because it means that the file does not support syncing.
  if (fsync(fd_) != 0 && errno != EINVAL) throw HostError{kExitFile, "cannot write " + path_ + ": " + ErrnoText(errno)};
  if (close(fd_) != 0) {
    fd_ = -1;
    throw HostError{kExitFile, "cannot write " + path_ + ": " + ErrnoText(errno)};
  }
  fd_ = -1;
  if (rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
    throw HostError{kExitFile, "cannot move the output into place as " + path_ + ": " + ErrnoText(errno)};
  }
  committed_ = true;
  UnregisterCleanup(cleanupSlot_);
}

void InstallOutputCleanupHandlers() {
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction action {};
    action.sa_handler = CleanupOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
  }
}

}  // namespace fx::host
