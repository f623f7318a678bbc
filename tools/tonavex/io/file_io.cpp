#include "io/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/pipe_buffer.h"

namespace fx::host {
namespace {

// Temporary files that a signal must remove: fixed slots, so the handler touches no allocator.
constexpr int kCleanupSlots = 4;
constexpr size_t kCleanupPathMax = 4096;
char g_cleanupPaths[kCleanupSlots][kCleanupPathMax];
volatile sig_atomic_t g_cleanupUsed[kCleanupSlots];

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

// Private folders that a signal must remove: the folder held open, and its name.
constexpr int kFolderSlots = 2;
char g_folderPaths[kFolderSlots][kCleanupPathMax];
volatile sig_atomic_t g_folderFds[kFolderSlots] = {-1, -1};

int RegisterFolder(const std::string& path, int fd) {
  if (path.size() >= kCleanupPathMax) return -1;
  for (int i = 0; i < kFolderSlots; ++i) {
    if (g_folderFds[i] < 0) {
      std::memcpy(g_folderPaths[i], path.c_str(), path.size() + 1);
      g_folderFds[i] = fd;
      return i;
    }
  }
  return -1;
}

// The files in the folder open as `fd`, then the folder, when its name still names it. Only calls
// a signal handler may make: the entries are read with the bare system call.
void EmptyAndRemoveFolder(int fd, const char* path) {
  struct Entry {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buffer[4096];
  // Each pass removes what it reads; a pass that finds only "." and ".." ends it. A name that
  // cannot be removed (a folder put in by someone) would make every pass find it: the passes stop.
  for (int pass = 0; pass < 64; ++pass) {
    if (lseek(fd, 0, SEEK_SET) != 0) break;
    bool removed = false;
    long n = 0;
    while ((n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
        at += entry->reclen;
        const char* name = entry->name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        removed = unlinkat(fd, name, 0) == 0 || removed;
      }
    }
    if (!removed) break;
  }
  struct stat held {};
  struct stat named {};
  if (fstat(fd, &held) == 0 && lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    rmdir(path);
  }
}

// Set while a signal must wait (a temporary file not yet registered, an output half rewritten):
// the handler then only notes the signal, for the thread that deferred it to raise it again.
volatile sig_atomic_t g_deferSignals = 0;
volatile sig_atomic_t g_deferredSignal = 0;

void CleanupOnSignal(int signo) {
  if (g_deferSignals) {
    g_deferredSignal = signo;
    return;
  }
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_cleanupUsed[i]) unlink(g_cleanupPaths[i]);
  }
  for (int i = 0; i < kFolderSlots; ++i) {
    if (const int fd = g_folderFds[i]; fd >= 0) EmptyAndRemoveFolder(fd, g_folderPaths[i]);
  }
  signal(signo, SIG_DFL);
  raise(signo);
}

std::string ErrnoText(int err) { return std::strerror(err); }

// The reason a write failed, for the user: a size limit is named, since nothing else says why.
std::string WriteFailureText(int err) {
  if (err == EFBIG) return ErrnoText(err) + " (the file size limit of this process, ulimit -f, or of the file system)";
  return ErrnoText(err);
}

// The signals whose handler removes temporary files, deferred while a block of this class lives:
// from a temporary file's creation to its registration, and while an output is rewritten in place.
// They are blocked in this thread and noted by the handler in any other, and raised again at the end.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : kSignals) sigaddset(&set, signo);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
    g_deferredSignal = 0;
    g_deferSignals = 1;
  }
  ~CleanupSignalsBlocked() {
    g_deferSignals = 0;
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    if (const int signo = g_deferredSignal; signo != 0) raise(signo);
  }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

 private:
  sigset_t saved_;
};

// The file a path finally names: symbolic links are followed one by one, so that a dangling link
// gives the path of the file it names (created there) rather than the link itself.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat lst {};
    if (lstat(current.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return current;
    std::vector<char> buffer(static_cast<size_t>(lst.st_size > 0 ? lst.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) {
      throw HostError{ErrorKind::kFile, "cannot follow the link " + path + ": " + ErrnoText(n < 0 ? errno : ENAMETOOLONG)};
    }
    const std::string link(buffer.data(), static_cast<size_t>(n));
    const size_t slash = current.rfind('/');
    current = link.front() == '/' || slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
  }
  throw HostError{ErrorKind::kFile, "cannot follow the link " + path + ": " + ErrnoText(ELOOP)};
}

// Copies `size` bytes of `from` over the start of `to` and cuts `to` to that length.
int CopyOver(int from, int to, off_t size) {
  std::vector<uint8_t> buffer(1 << 20);
  off_t done = 0;
  while (done < size) {
    const auto chunk = static_cast<size_t>(std::min<off_t>(size - done, static_cast<off_t>(buffer.size())));
    const ssize_t got = pread(from, buffer.data(), chunk, done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    size_t put = 0;
    while (put < static_cast<size_t>(got)) {
      const ssize_t n = pwrite(to, buffer.data() + put, static_cast<size_t>(got) - put, done + static_cast<off_t>(put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      put += static_cast<size_t>(n);
    }
    done += got;
  }
  if (ftruncate(to, size) != 0 || fsync(to) != 0) return errno;
  return 0;
}

}  // namespace

FdSource::FdSource(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw HostError{ErrorKind::kFile, "cannot open " + path + ": " + ErrnoText(errno)};
    owned_ = true;
  }
  WidenPipe(fd_);
  struct stat st {};
  const bool known = fstat(fd_, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    if (owned_) close(fd_);
    throw HostError{ErrorKind::kFile, "cannot read " + path + ": it is a directory"};
  }
  // Without the pipe a Read that waits cannot be ended: such a source is read as a file is.
  if ((!known || !S_ISREG(st.st_mode)) && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

FdSource::~FdSource() {
  if (owned_) close(fd_);
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

void FdSource::Interrupt() {
  if (wake_[1] < 0) return;
  const char byte = 1;
  // A full pipe already wakes every Read.
  (void)!write(wake_[1], &byte, 1);
}

size_t FdSource::Read(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (wake_[0] >= 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        errno_ = errno;
        break;
      }
      if (fds[1].revents != 0) {
        errno_ = ECANCELED;
        break;
      }
    }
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
  // Through a symbolic link the file it names is written (created, for a dangling link), and the
  // link stays.
  const std::string target = FollowLinks(path);
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) throw HostError{ErrorKind::kFile, "cannot write " + path + ": it is a directory"};
    if (!S_ISREG(st.st_mode)) {
      // A device, pipe or socket is written as it is: renaming over it would replace it.
      fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) throw HostError{ErrorKind::kFile, "cannot open " + path + " for writing: " + ErrnoText(errno)};
      WidenPipe(fd_);
      stream_ = true;
      return;
    }
    // Replacing a file through its folder needs no right on the file: ask for the file's own.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      throw HostError{ErrorKind::kFile, "cannot write " + path + ": " + ErrnoText(errno)};
    }
    // Renaming over one name of a file with several would split it from the others: such a file
    // is rewritten in place by Commit, once the whole output is known.
    inPlace_ = st.st_nlink > 1;
    targetDev_ = st.st_dev;
    targetIno_ = st.st_ino;
  }
  targetPath_ = target;
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) throw HostError{ErrorKind::kFile, "cannot write " + path + ": it names a folder"};
  std::string temp = (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".tmp-XXXXXX";
  {
    CleanupSignalsBlocked blocked;
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) throw HostError{ErrorKind::kFile, "cannot create " + path + ": " + ErrnoText(errno)};
    tempPath_ = temp;
    cleanupSlot_ = RegisterCleanup(tempPath_);
  }
  if (exists) {
    // The new file takes the old one's owner where this process may give it, and its mode; the
    // set-id bits only with the owner.
    const bool owned = fchown(fd_, st.st_uid, st.st_gid) == 0;
    if (!owned && fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // the group stays this process's: the mode below still applies
    }
    if (fchmod(fd_, st.st_mode & (owned ? 07777 : 01777)) != 0) {
      // on a file system without modes the new file has the folder's
    }
  } else {
    // mkstemp creates the file for the owner only; give it the permissions a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  }
}

OutputFile::~OutputFile() {
  if (stream_ && !committed_) close(fd_);
  if (stdout_ || stream_ || committed_) return;
  if (fd_ >= 0) close(fd_);
  unlink(tempPath_.c_str());
  UnregisterCleanup(cleanupSlot_);
}

bool OutputFile::Write(const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t put = write(fd_, data + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      throw HostError{ErrorKind::kFile, "cannot write " + (stdout_ ? std::string("standard output") : path_) + ": " +
                                     WriteFailureText(errno_)};
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

void OutputFile::Commit() {
  if (stdout_) return;
  if (errno_ != 0) throw HostError{ErrorKind::kFile, "cannot write " + path_ + ": " + ErrnoText(errno_)};
  if (stream_) {
    committed_ = true;
    if (close(fd_) != 0) throw HostError{ErrorKind::kFile, "cannot write " + path_ + ": " + ErrnoText(errno)};
    return;
  }
  if (fsync(fd_) != 0 && errno != EINVAL) throw HostError{ErrorKind::kFile, "cannot write " + path_ + ": " + ErrnoText(errno)};
  if (close(fd_) != 0) {
    fd_ = -1;
    throw HostError{ErrorKind::kFile, "cannot write " + path_ + ": " + ErrnoText(errno)};
  }
  fd_ = -1;
  if (inPlace_) {
    CommitInPlace();
    return;
  }
  CleanupSignalsBlocked blocked;
  if (rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
    throw HostError{ErrorKind::kFile, "cannot move the output into place as " + path_ + ": " + ErrnoText(errno)};
  }
  committed_ = true;
  UnregisterCleanup(cleanupSlot_);
}

void OutputFile::CommitInPlace() {
  const int from = open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) throw HostError{ErrorKind::kFile, "cannot read back the output for " + path_ + ": " + ErrnoText(errno)};
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closeFrom{from};
  struct stat tempSt {};
  if (fstat(from, &tempSt) != 0) throw HostError{ErrorKind::kFile, "cannot write " + path_ + ": " + ErrnoText(errno)};
  // An interruption now would leave the file half rewritten: the signals wait until it is whole.
  CleanupSignalsBlocked blocked;
  const int to = open(targetPath_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (to < 0) throw HostError{ErrorKind::kFile, "cannot open " + path_ + " for writing: " + ErrnoText(errno)};
  Closer closeTo{to};
  struct stat st {};
  if (fstat(to, &st) != 0 || st.st_dev != targetDev_ || st.st_ino != targetIno_) {
    throw HostError{ErrorKind::kFile, "cannot write " + path_ + ": the file was replaced during the run"};
  }
  // Space is reserved first (the size stays), so that a full disk refuses before a byte changes;
  // the size limit let the same bytes into the temporary file already.
  if (tempSt.st_size > 0 && fallocate(to, FALLOC_FL_KEEP_SIZE, 0, tempSt.st_size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    throw HostError{ErrorKind::kFile, "cannot write " + path_ + ": " + WriteFailureText(errno)};
  }
  if (const int err = CopyOver(from, to, tempSt.st_size); err != 0) {
    throw HostError{ErrorKind::kFile, "cannot write " + path_ + " in place, it is now incomplete: " + WriteFailureText(err)};
  }
  committed_ = true;
  unlink(tempPath_.c_str());
  UnregisterCleanup(cleanupSlot_);
}

PrivateFolder::PrivateFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::vector<std::string> parents;
  if (tmp != nullptr && tmp[0] == '/') parents.emplace_back(tmp);
  parents.emplace_back("/tmp");
  int err = 0;
  for (const std::string& parent : parents) {
    std::string pattern = (parent.back() == '/' ? parent : parent + "/") + prefix + "-XXXXXX";
    CleanupSignalsBlocked blocked;
    if (mkdtemp(pattern.data()) == nullptr) {
      err = errno;
      continue;
    }
    fd_ = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
      err = errno;
      rmdir(pattern.c_str());
      continue;
    }
    path_ = pattern;
    cleanupSlot_ = RegisterFolder(path_, fd_);
    return;
  }
  throw HostError{ErrorKind::kFile, "cannot make a private folder in " + parents.front() +
                                 (parents.size() > 1 ? " or /tmp" : "") + ": " + ErrnoText(err)};
}

PrivateFolder::~PrivateFolder() {
  CleanupSignalsBlocked blocked;
  if (cleanupSlot_ >= 0) g_folderFds[cleanupSlot_] = -1;
  EmptyAndRemoveFolder(fd_, path_.c_str());
  close(fd_);
}

void InstallOutputCleanupHandlers() {
  // Past the file size limit a write then fails with EFBIG, reported like any write error, instead
  // of the process being killed with its temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
  for (int signo : CleanupSignalsBlocked::kSignals) {
    struct sigaction action {};
    action.sa_handler = CleanupOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
  }
}

}  // namespace fx::host
