// The real tonavex executable stopped while it writes a file: past the file size limit, and by the
// signals a terminal or a service manager sends. Nothing may be left but what was there before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/run_tool.h"

namespace fx::host::testing {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tonavex-output-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts tonavex in the test folder with its output to files there; `fileSizeLimit` bytes,
  // when given, become the child's RLIMIT_FSIZE.
  pid_t Start(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) const {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const struct rlimit limit {fileSizeLimit, fileSizeLimit};
    const int null = open("/dev/null", O_RDONLY);
    const int err = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0 || chdir(dir_.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    setenv("TONAVEX_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(TONAVEX_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TONAVEX_EXE, argv.data());
    _exit(127);
  }
  static int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
  }
  fs::path dir_;
};

TEST_F(OutputFileTest, FileSizeLimitIsAWriteErrorThatLeavesNoTemporary) {
  ASSERT_EQ(Wait(Start({"testpattern", "in.y4m", "--size", "64x32", "--frames", "40"})), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"testpattern", "out.y4m", "--size", "64x32", "--frames", "40"},
      {"process", "in.y4m", "out.y4m", "--quiet"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    WriteFile(dir_ / "out.y4m", "previous");
    // Well below the 40 frames of 4 KiB each, well above the registry's files.
    EXPECT_EQ(Wait(Start(args, 64 * 1024)), 3) << "153 is death by SIGXFSZ";
    const std::string err = ReadFile(dir_ / "stderr");
    EXPECT_NE(err.find("out.y4m: File too large"), std::string::npos) << err;
    EXPECT_NE(err.find("ulimit -f"), std::string::npos) << err;
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(dir_ / "out.y4m"), "previous");
  }
}

TEST_F(OutputFileTest, StoppingSignalsRemoveTheTemporaryAndKeepTheOldFile) {
  for (int signo : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signo));
    WriteFile(dir_ / "out.y4m", "previous");
    // A clip long enough to be stopped while it is written.
    const pid_t pid = Start({"testpattern", "out.y4m", "--size", "1920x1080", "--frames", "100000"});
    ASSERT_GT(pid, 0);
    bool writing = false;
    for (int i = 0; i < 1000 && !writing; ++i) {
      for (const std::string& name : Temporaries()) writing = writing || fs::file_size(dir_ / name) > 0;
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(writing) << "no temporary file appeared";
    kill(pid, signo);
    EXPECT_EQ(Wait(pid), 128 + signo) << "the host ends by the signal it was sent";
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(dir_ / "out.y4m"), "previous");
  }
}

}  // namespace
}  // namespace fx::host::testing
