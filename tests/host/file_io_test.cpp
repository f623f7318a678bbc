/*
 * Runs the output and input file classes against real files, each test in a temporary folder of
 * its own that is deleted afterwards. An output test builds an OutputFile in an inner block,
 * writes a few bytes and either commits or not. The end of the block destroys the object, and only
 * then does the test look at names, contents, modes, owners and links in the folder. Refusals are
 * expected as a HostError thrown from the constructor. The larger tests run a table of cases, and
 * one forks a child that gives up root so that file permissions apply to it.
 */
#include "io/file_io.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace fx::host {
namespace {

namespace fs = std::filesystem;

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the six X characters, so it needs a writable
    // buffer, and dir_ can be set only after the call.
    std::string pattern = (fs::temp_directory_path() / "tonavex-file-io-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Deleting needs the owner's right to list and change the folder. The bits are added, so the
    // others stay as the test left them.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  // Lists the top level only, temporary files included, which is how a leftover shows up.
  // Directory order is unspecified, hence the sort before comparing.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads until end of file; a file that cannot be opened gives an empty string. On a pipe the
  // open waits for a writer, and the end comes once the writing side is closed.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

std::string ReadFileAt(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(FileIoTest, CommittedOutputAppearsUnderItsNameOnly) {
  const fs::path target = dir_ / "out.y4m";
  {
    OutputFile out(target.string());
    ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t*>("hello"), 5));
    EXPECT_FALSE(fs::exists(target));  // still under its temporary name
    out.Commit();
  }
  // Comparing the whole listing shows two things at once: the final name is there and no temporary
  // is left beside it.
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.y4m"});
  EXPECT_EQ(Read(target), "hello");
}

TEST_F(FileIoTest, UncommittedOutputLeavesNothingAndKeepsAnOldFile) {
  const fs::path target = dir_ / "out.raw";
  std::ofstream(target) << "previous";
  {
    // The write succeeds but Commit is not called, so leaving the block must discard the 7 bytes
    // and leave "previous" alone.
    OutputFile out(target.string());
    ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t*>("partial"), 7));
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.raw"});
  EXPECT_EQ(Read(target), "previous");
}

TEST_F(FileIoTest, OutputInAFolderThatCannotTakeItIsAFileError) {
  try {
    OutputFile out((dir_ / "missing" / "out.png").string());
    // Reached only if the constructor did not throw. An exception of another type is not caught
    // below and fails the test as well.
    FAIL() << "created a file in a missing folder";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind, ErrorKind::kFile);
    EXPECT_NE(e.message.find("out.png"), std::string::npos) << e.message;
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_F(FileIoTest, MissingInputAndFolderTargetsAreFileErrors) {
  const std::string missing = (dir_ / "missing.y4m").string();
  // The two paths fail in different ways: a missing file cannot be opened, while POSIX lets a
  // folder be opened for reading, so that one takes a check of its own.
  for (const std::string& path : {missing, dir_.string()}) {
    SCOPED_TRACE(path);
    try {
      FdSource in(path);
      FAIL() << "opened " << path;
    } catch (const HostError& e) {
      EXPECT_EQ(e.kind, ErrorKind::kFile);
      EXPECT_NE(e.message.find(path), std::string::npos) << e.message;
    }
  }
  try {
    OutputFile out(dir_.string());
    FAIL() << "wrote over a folder";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind, ErrorKind::kFile);
  }
}

// Renaming a temporary file over a pipe or a device would replace it with a plain file.
TEST_F(FileIoTest, PipesAreWrittenAsTheyAre) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a pipe for writing needs a reader at the other end, so the reader runs in its own
  // thread. It sees end of file once the output is closed, hence the block that ends before the
  // join. The join also makes it correct to look at `received`.
  std::thread reader([&] { received = Read(fifo); });
  {
    OutputFile out(fifo.string());
    ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t*>("frames"), 6));
    out.Commit();
  }
  reader.join();
  EXPECT_EQ(received, "frames");
  // symlink_status looks at the name itself, so a plain file renamed over the pipe would be
  // noticed.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(Entries(), std::vector<std::string>{"pipe"});
}

TEST_F(FileIoTest, SymbolicLinkStaysAndItsFileIsReplaced) {
  fs::create_directory(dir_ / "real");
  std::ofstream(dir_ / "real" / "clip.y4m") << "old";
  fs::create_symlink(dir_ / "real" / "clip.y4m", dir_ / "link.y4m");
  {
    OutputFile out((dir_ / "link.y4m").string());
    ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t*>("new"), 3));
    out.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.y4m"));
  EXPECT_EQ(Read(dir_ / "real" / "clip.y4m"), "new");
  // The listing covers the folder of the link, so a temporary left beside the link would show
  // here.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link.y4m", "real"}));
}

struct ExistingOutputCase {
  const char* name;
  // Makes the files in `dir` and returns the path to write.
  std::function<fs::path(const fs::path& dir)> setUp;
  // Checks `dir` after "new" was written and committed.
  std::function<void(const fs::path& dir)> check;
};

// Follows links, so for a link this is the mode of its target. The mask drops the file type bits:
// 0100640 for a regular file becomes 0640.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Unlike ModeOf this does not follow links; it describes the name itself.
struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

// The mode is set by chmod because a new file's mode is filtered by the umask: under 022 the
// stream would create 0644, never 0600.
void MakeFile(const fs::path& p, const std::string& bytes, mode_t mode) {
  std::ofstream(p, std::ios::binary) << bytes;
  ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

// What an existing output, or the file a link names, looks like after a run: the same mode, the
// same owner, the same inode for a file with several names, the link still a link.
TEST_F(FileIoTest, ExistingOutputsKeepTheirModeLinksAndOwner) {
  const bool root = geteuid() == 0;
  const std::vector<ExistingOutputCase> cases = {
      {"private file stays private",
       [](const fs::path& d) {
         MakeFile(d / "out.y4m", "old", 0600);
         return d / "out.y4m";
       },
       [](const fs::path& d) { EXPECT_EQ(ModeOf(d / "out.y4m"), 0600u); }},
      {"group-readable executable-bit file",
       [](const fs::path& d) {
         MakeFile(d / "out.y4m", "old", 0750);
         return d / "out.y4m";
       },
       [](const fs::path& d) { EXPECT_EQ(ModeOf(d / "out.y4m"), 0750u); }},
      {"new file takes the umask",
       [](const fs::path& d) { return d / "new.y4m"; },
       [](const fs::path& d) { EXPECT_EQ(ModeOf(d / "new.y4m"), 0666u & ~mode_t{022}); }},
      {"hard link rewritten in place",
       [](const fs::path& d) {
         // The old text is longer on purpose. Writing in place without truncating would leave "new
         // contents, longer than new".
         MakeFile(d / "a.y4m", "old contents, longer than new", 0640);
         fs::create_hard_link(d / "a.y4m", d / "b.y4m");
         return d / "b.y4m";
       },
       [](const fs::path& d) {
         // Renaming a new file over b.y4m would give it another inode and drop the link count of
         // a.y4m to 1.
         EXPECT_EQ(StatOf(d / "a.y4m").st_ino, StatOf(d / "b.y4m").st_ino);
         EXPECT_EQ(StatOf(d / "a.y4m").st_nlink, 2u);
         EXPECT_EQ(ReadFileAt(d / "a.y4m"), "new");
         EXPECT_EQ(ModeOf(d / "a.y4m"), 0640u);
       }},
      {"symbolic link to a private file",
       [](const fs::path& d) {
         MakeFile(d / "real.y4m", "old", 0600);
         fs::create_symlink("real.y4m", d / "link.y4m");
         return d / "link.y4m";
       },
       [](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "link.y4m"));
         EXPECT_EQ(ReadFileAt(d / "real.y4m"), "new");
         EXPECT_EQ(ModeOf(d / "real.y4m"), 0600u);
       }},
      {"dangling relative link through a second link and a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         fs::create_symlink("sub/second.y4m", d / "first.y4m");
         // A relative target counts from the folder of the link that holds it, so this one means
         // sub/target.y4m. Resolved from the first link's folder it would end up one level too
         // high.
         fs::create_symlink("target.y4m", d / "sub" / "second.y4m");
         return d / "first.y4m";
       },
       [](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "first.y4m"));
         EXPECT_TRUE(fs::is_symlink(d / "sub" / "second.y4m"));
         EXPECT_EQ(ReadFileAt(d / "sub" / "target.y4m"), "new");
       }},
      {"another user's file keeps its owner",
       [root](const fs::path& d) {
         MakeFile(d / "theirs.y4m", "old", 0640);
         if (root) {
           // EXPECT and not ASSERT, since an ASSERT returns without a value and this lambda
           // returns a path.
           EXPECT_EQ(chown((d / "theirs.y4m").c_str(), 65534, 65534), 0);
         }
         return d / "theirs.y4m";
       },
       [root](const fs::path& d) {
         if (!root) return;  // only root may give a file away
         EXPECT_EQ(StatOf(d / "theirs.y4m").st_uid, 65534u);
         EXPECT_EQ(StatOf(d / "theirs.y4m").st_gid, 65534u);
       }},
  };
  // The umask belongs to the whole process. It is fixed at 022 so that the new file case comes out
  // as 0644, and put back after the loop.
  const mode_t savedMask = umask(022);
  for (const ExistingOutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the table names the folder, so no case sees the files of another.
    const fs::path dir = dir_ / std::to_string(&c - cases.data());
    fs::create_directory(dir);
    const fs::path out = c.setUp(dir);
    const auto before = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string());
      return names;
    };
    std::vector<std::string> names = before();
    {
      OutputFile output(out.string());
      ASSERT_TRUE(output.Write(reinterpret_cast<const uint8_t*>("new"), 3));
      output.Commit();
    }
    c.check(dir);
    EXPECT_EQ(ReadFileAt(out), "new");
    // No temporary is left, and no file appears but a dangling link's target.
    std::vector<std::string> after = before();
    for (const std::string& name : after) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    // The dangling link case goes from three entries to four, and the new file case from none to
    // one; an existing output adds nothing.
    EXPECT_GE(after.size(), names.size());
    EXPECT_LE(after.size(), names.size() + 1);
  }
  umask(savedMask);
}

// Run in a child process as an unprivileged user (when the tests run as root): creating the
// output must be refused for a file that user may not write, even in a folder they may write.
TEST_F(FileIoTest, AFileTheUserMayNotWriteIsRefused) {
  constexpr uid_t kUser = 65534;
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  // mkdtemp makes the folder private to its owner. Without search permission here the child would
  // get "Permission denied" for the path and the test would pass for the wrong reason. The open
  // mode of `shared` leaves the file's own mode as the only cause of a refusal.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(shared, fs::perms::all);
  struct Case {
    const char* name;
    mode_t mode;
    bool theirs;  // owned by the user the child runs as
  };
  for (const Case& c : {Case{"their own read-only file", 0444, true}, Case{"someone else's file", 0644, false}}) {
    SCOPED_TRACE(c.name);
    const fs::path out = shared / "out.y4m";
    MakeFile(out, "keep me", c.mode);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(out.c_str(), c.theirs ? kUser : 0, c.theirs ? kUser : 0), 0);
    } else if (!c.theirs) {
      continue;  // without root there is no second user to own the file
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The order matters: once the user id is changed, the process may no longer change its
      // groups. Real, effective and saved ids are all set, so root cannot be taken back.
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
                             setresuid(kUser, kUser, kUser) != 0)) {
        _exit(10);
      }
      try {
        OutputFile output(out.string());
        output.Write(reinterpret_cast<const uint8_t*>("new"), 3);
        output.Commit();
        // _exit ends the child without returning into the test framework or running the fixture's
        // TearDown, which would delete the folder the parent still uses.
        _exit(11);
      } catch (const HostError& e) {
        _exit(e.kind == ErrorKind::kFile && e.message.find("Permission denied") != std::string::npos ? 0 : 12);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no unprivileged user, 11: written, 12: another error";
    EXPECT_EQ(ReadFileAt(out), "keep me");
    EXPECT_EQ(ModeOf(out), c.mode);
    // The file itself is the one entry; a second would be a temporary left behind by the refused
    // run.
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator{}), 1);
    // The next case must create the file anew with its own owner and mode.
    fs::remove(out);
  }
}

TEST_F(FileIoTest, RegularFileKnowsItsRemainingSize) {
  const fs::path p = dir_ / "in.raw";
  std::ofstream(p, std::ios::binary) << std::string(100, 'x');
  FdSource in(p.string());
  ASSERT_EQ(in.KnownSize(), std::optional<uint64_t>(100));
  uint8_t buffer[30];
  EXPECT_EQ(in.Read(buffer, 30), 30u);
  // 100 bytes less the 30 just read: the size counts from the current position, not from the start
  // of the file.
  EXPECT_EQ(in.KnownSize(), std::optional<uint64_t>(70));
}

}  // namespace
}  // namespace fx::host
