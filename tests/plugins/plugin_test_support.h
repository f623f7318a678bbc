// What the plugin tests share: a settings folder of their own for the whole process (the module
// reads it when it is first loaded), temporary folders, and the programs of the system.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fx::host::testing {

inline std::filesystem::path MakeTempDir(const char* what) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(what) + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

class TempDir {
 public:
  explicit TempDir(const char* what) : path_(MakeTempDir(what)) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An empty settings folder for the module of this process and the programs it starts, so that
// every effect starts from the built-in settings (Intensity 0, Variation 0, Scale 100).
class SettingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = MakeTempDir("tonavex-plugin-settings");
    ASSERT_FALSE(dir_.empty());
    setenv("TONAVEX_REGISTRY_DIR", dir_.c_str(), 1);
    unsetenv("TONAVEX_KERNEL");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
};

// The program `name` on the PATH, or empty.
inline std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace fx::host::testing
