#include "file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fx::host {
namespace {

namespace fs = std::filesystem;

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tonavex-file-io-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(FileIoTest, CommittedOutputAppearsUnderItsNameOnly) {
  const fs::path target = dir_ / "out.y4m";
  {
    OutputFile out(target.string());
    ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t*>("hello"), 5));
    EXPECT_FALSE(fs::exists(target));  // still under its temporary name
    out.Commit();
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.y4m"});
  EXPECT_EQ(Read(target), "hello");
}

TEST_F(FileIoTest, UncommittedOutputLeavesNothingAndKeepsAnOldFile) {
  const fs::path target = dir_ / "out.raw";
  std::ofstream(target) << "previous";
  {
    OutputFile out(target.string());
    ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t*>("partial"), 7));
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.raw"});
  EXPECT_EQ(Read(target), "previous");
}

TEST_F(FileIoTest, OutputInAFolderThatCannotTakeItIsAFileError) {
  try {
    OutputFile out((dir_ / "missing" / "out.png").string());
    FAIL() << "created a file in a missing folder";
  } catch (const HostError& e) {
    EXPECT_EQ(e.exitCode, kExitFile);
    EXPECT_NE(e.message.find("out.png"), std::string::npos) << e.message;
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_F(FileIoTest, MissingInputAndFolderTargetsAreFileErrors) {
  const std::string missing = (dir_ / "missing.y4m").string();
  for (const std::string& path : {missing, dir_.string()}) {
    SCOPED_TRACE(path);
    try {
      FdSource in(path);
      FAIL() << "opened " << path;
    } catch (const HostError& e) {
      EXPECT_EQ(e.exitCode, kExitFile);
      EXPECT_NE(e.message.find(path), std::string::npos) << e.message;
    }
  }
  try {
    OutputFile out(dir_.string());
    FAIL() << "wrote over a folder";
  } catch (const HostError& e) {
    EXPECT_EQ(e.exitCode, kExitFile);
  }
}

// Renaming a temporary file over a pipe or a device would replace it with a plain file.
TEST_F(FileIoTest, PipesAreWrittenAsTheyAre) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = Read(fifo); });
  {
    OutputFile out(fifo.string());
    ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t*>("frames"), 6));
    out.Commit();
  }
  reader.join();
  EXPECT_EQ(received, "frames");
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
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link.y4m", "real"}));
}

TEST_F(FileIoTest, RegularFileKnowsItsRemainingSize) {
  const fs::path p = dir_ / "in.raw";
  std::ofstream(p, std::ios::binary) << std::string(100, 'x');
  FdSource in(p.string());
  ASSERT_EQ(in.KnownSize(), std::optional<uint64_t>(100));
  uint8_t buffer[30];
  EXPECT_EQ(in.Read(buffer, 30), 30u);
  EXPECT_EQ(in.KnownSize(), std::optional<uint64_t>(70));
}

}  // namespace
}  // namespace fx::host
