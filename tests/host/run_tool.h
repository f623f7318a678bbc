// Runs the real tonavex executable for the end-to-end tests: arguments, extra environment,
// standard input from a file, standard output and error captured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fx::host::testing {

// Longer than any run of the tests takes, even under the sanitizers.
inline constexpr std::chrono::seconds kToolTimeout{60};

struct ToolResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// `env` entries with an empty value are removed from the child's environment. Standard input is
// the file `stdinPath`, or a pipe fed with `pipeInput`, or /dev/null.
inline ToolResult RunTool(const std::string& exe, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::filesystem::path& workDir,
                          const std::string& stdinPath = "", const std::optional<std::string>& pipeInput = {}) {
  const auto outPath = workDir / ".run.stdout";
  const auto errPath = workDir / ".run.stderr";
  int pipeFds[2] = {-1, -1};
  if (pipeInput && pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (pipeInput) {
      close(pipeFds[1]);
      dup2(pipeFds[0], 0);
    }
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    const int in = pipeInput ? 0 : open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    if (in != 0) dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  if (pipeInput) {
    close(pipeFds[0]);
    // The child may stop reading early; a closed pipe then ends the writing, not the test.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < pipeInput->size()) {
      const ssize_t n = write(pipeFds[1], pipeInput->data() + done, pipeInput->size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(pipeFds[1]);
  }
  ToolResult result;
  int status = 0;
  // A run that hangs fails its test in bounded time: it is killed and reports exit status -1.
  const auto deadline = std::chrono::steady_clock::now() + kToolTimeout;
  pid_t waited = 0;
  while (pid > 0 && (waited = waitpid(pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (waited == pid) result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}

}  // namespace fx::host::testing
