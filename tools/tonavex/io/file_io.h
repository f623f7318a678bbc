// Files of the host: input from a path or standard input, and output that reaches its final name
// only when the run succeeds. An output file is written under a temporary name in the same folder
// and renamed into place by Commit; a run that fails, or is interrupted, leaves no partial file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/host_error.h"
#include "io/frame_io.h"

namespace fx::host {

// Reads a file descriptor (a path, or standard input for "-").
class FdSource final : public ByteSource {
 public:
  // Throws HostError (ErrorKind::kFile) when the path cannot be opened.
  explicit FdSource(const std::string& path);
  ~FdSource() override;
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;

  size_t Read(uint8_t* dst, size_t n) override;
  // Ends a Read waiting for data on a pipe, terminal or socket now, and every Read after it, as a
  // read error; from any thread. A regular file never waits and is read on.
  void Interrupt();
  bool Failed() const override { return errno_ != 0; }
  std::string ErrorText() const override;
  std::optional<uint64_t> KnownSize() const override;
  const std::string& Name() const { return name_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  int errno_ = 0;
  // For a source that can wait: Read polls fd_ and the read end of this pipe, Interrupt writes to it.
  int wake_[2] = {-1, -1};
  std::string name_;
};

// Writes standard output ("-"), a device or a pipe directly, and a file through a temporary name
// in its folder (the folder of the file a symbolic link names, so the link stays a link). An
// existing file keeps its mode (and its owner where this process may give it); one this process
// may not write is refused; one with several hard links is rewritten in place by Commit.
class OutputFile final : public ByteSink {
 public:
  // Throws HostError (ErrorKind::kFile) when the file may not be written or the temporary file cannot be
  // created.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Returns true, or throws HostError (ErrorKind::kFile) naming the file and the reason.
  bool Write(const uint8_t* data, size_t n) override;
  // Flushes, closes and renames the temporary file to the final name. Throws HostError on failure.
  void Commit();
  bool IsStdout() const { return stdout_; }
  const std::string& Name() const { return path_; }

 private:
  void CommitInPlace();

  std::string path_;
  std::string targetPath_;
  std::string tempPath_;
  int fd_ = -1;
  bool stdout_ = false;
  bool stream_ = false;
  bool committed_ = false;
  bool inPlace_ = false;
  dev_t targetDev_ = 0;
  ino_t targetIno_ = 0;
  int errno_ = 0;
  int cleanupSlot_ = -1;
};

// A folder of this process's own in the temporary folder: made by mkdtemp (mode 0700) in TMPDIR, or
// in /tmp when TMPDIR is unset or cannot take it, and held open until this object goes. Then, or
// when a stopping signal ends the process first, the files in it are removed through the folder
// held (never through its name, which another program could have replaced), and the folder itself.
// It holds files only, no folders.
class PrivateFolder {
 public:
  // `prefix` begins the folder's name; throws HostError (ErrorKind::kFile) when no folder can be made.
  explicit PrivateFolder(const std::string& prefix);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  int cleanupSlot_ = -1;
};

// Removes pending temporary output files and private folders when the process is stopped by
// SIGINT, SIGTERM, SIGHUP or SIGPIPE, then ends it by the same signal; ignores SIGXFSZ, so that a
// write past the file size limit fails with EFBIG. Installed once by main.
void InstallOutputCleanupHandlers();

}  // namespace fx::host
