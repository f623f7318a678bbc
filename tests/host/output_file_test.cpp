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
    tmpdir_ = dir_ / "tmp";
    fs::create_directory(tmpdir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts tonavex in the test folder with its output to files there and tmpdir_ as TMPDIR;
  // `fileSizeLimit` bytes, when given, become the child's RLIMIT_FSIZE, and `input` its standard
  // input.
  pid_t Start(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY, int input = -1) const {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const struct rlimit limit {fileSizeLimit, fileSizeLimit};
    const int null = input >= 0 ? input : open("/dev/null", O_RDONLY);
    const int err = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0 || chdir(dir_.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    signal(SIGPIPE, SIG_DFL);
    dup2(err, 2);
    setenv("TONAVEX_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    setenv("TMPDIR", tmpdir_.c_str(), 1);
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
  // The same within `limit`; a process still running then is killed and -1 returned.
  static int WaitWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
  // What the temporary folder holds.
  std::vector<std::string> InTmpdir() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmpdir_)) names.push_back(e.path().filename().string());
    return names;
  }
  // A pipe whose write end holds `bytes` (less than the pipe takes) and stays open: a live source
  // that has sent a little and then nothing. Returns the read end; closing writeEnd ends the input.
  int SilentSource(const std::string& bytes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
    writeEnd_ = fds[1];
    return fds[0];
  }
  std::string SmallClip() {
    if (Wait(Start({"testpattern", "small.y4m", "--size", "64x32", "--frames", "4"})) != 0) return {};
    return ReadFile(dir_ / "small.y4m");
  }
  fs::path dir_;
  fs::path tmpdir_;
  int writeEnd_ = -1;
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

// A live source that sends some frames and then nothing: a write error must end the run at once,
// also while the reader thread waits for the next frame.
TEST_F(OutputFileTest, WriteErrorEndsTheRunWhileTheInputStaysOpen) {
  ASSERT_EQ(Wait(Start({"testpattern", "in.y4m", "--size", "64x32", "--frames", "40"})), 0);
  const std::string clip = ReadFile(dir_ / "in.y4m");
  for (const char* threads : {"1", "2", "4"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // The feed then sees the end of the run as a failed write.
    signal(SIGPIPE, SIG_IGN);
    // The output is as long as the input: its last frame is the one that fails, once every frame
    // has been read and the reader waits for more.
    const pid_t pid =
        Start({"process", "-", "out.y4m", "--quiet", "--threads", threads}, clip.size() - 1000, fds[0]);
    close(fds[0]);
    // The clip, then the pipe stays open (and silent) until the run has ended.
    std::thread feed([&] {
      size_t done = 0;
      while (done < clip.size()) {
        const ssize_t n = write(fds[1], clip.data() + done, clip.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    });
    const int code = WaitWithin(pid, std::chrono::seconds(5));
    // The run has ended (or was killed): the feed's next write fails, and then the pipe can go.
    feed.join();
    close(fds[1]);
    EXPECT_EQ(code, 3) << "-1: still running 5 s after the write error";
    EXPECT_FALSE(fs::exists(dir_ / "out.y4m"));
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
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

namespace fx::host::testing {
namespace {

// A run that keeps nothing reads a private copy of the settings store: a caught signal at any
// moment of the run, from the start on, must leave no such copy behind.
TEST_F(OutputFileTest, StoppingSignalsLeaveNoPrivateSettingsFolder) {
  const std::string clip = SmallClip();
  ASSERT_FALSE(clip.empty());
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 40; ++i) {
    const int signo = signals[i % 3];
    const auto delay = std::chrono::microseconds(750 * i);
    SCOPED_TRACE(std::string(strsignal(signo)) + " after " + std::to_string(delay.count()) + " us");
    const int input = SilentSource(clip);
    ASSERT_GE(input, 0);
    const pid_t pid = Start({"process", "-", "out.y4m", "--quiet"}, RLIM_INFINITY, input);
    close(input);
    std::this_thread::sleep_for(delay);
    kill(pid, signo);
    EXPECT_EQ(WaitWithin(pid, std::chrono::seconds(5)), 128 + signo);
    close(writeEnd_);
    EXPECT_EQ(InTmpdir(), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  }
}

// The private folder keeps its name from before the module reads it until the effects have saved
// into it: nobody can put a link of their own at that name meanwhile and receive the settings.
TEST_F(OutputFileTest, PrivateSettingsFolderIsHeldForTheWholeRun) {
  const std::string clip = SmallClip();
  ASSERT_FALSE(clip.empty());
  const int input = SilentSource(clip);
  ASSERT_GE(input, 0);
  const pid_t pid = Start({"process", "-", "out.y4m", "--quiet"}, RLIM_INFINITY, input);
  close(input);
  // The output's temporary file is made once the effects have read their settings.
  std::vector<std::string> folders;
  for (int i = 0; i < 500 && (folders.empty() || Temporaries().empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    folders = InTmpdir();
  }
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_FALSE(Temporaries().empty()) << "the run did not get to its output";
  fs::create_directory(dir_ / "elsewhere");
  const fs::path name = tmpdir_ / folders[0];
  EXPECT_NE(symlink((dir_ / "elsewhere").c_str(), name.c_str()), 0) << "the folder's name was free during the run";
  close(writeEnd_);
  EXPECT_EQ(WaitWithin(pid, std::chrono::seconds(5)), 0) << ReadFile(dir_ / "stderr");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_EQ(InTmpdir(), std::vector<std::string>{});
}

// A temporary folder that cannot be used is replaced by /tmp, as other tools do.
TEST_F(OutputFileTest, UnusableTmpdirFallsBackToTmp) {
  WriteFile(dir_ / "a-file", "");
  ASSERT_EQ(Wait(Start({"testpattern", "in.y4m", "--size", "64x32", "--frames", "2"})), 0);
  for (const fs::path& tmpdir : {fs::path("/nonexistent"), dir_ / "a-file"}) {
    SCOPED_TRACE(tmpdir);
    tmpdir_ = tmpdir;
    EXPECT_EQ(WaitWithin(Start({"process", "in.y4m", "out.y4m", "--quiet"}), std::chrono::seconds(10)), 0)
        << ReadFile(dir_ / "stderr");
    EXPECT_TRUE(fs::exists(dir_ / "out.y4m"));
    fs::remove(dir_ / "out.y4m");
  }
}

}  // namespace
}  // namespace fx::host::testing
