// The tonavex executable and the real module over one settings store under odd conditions: long
// registry roots, extreme stored words and frame rates, and stores that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "run_tool.h"

namespace fx::host {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunTool;
using testing::ToolResult;
using testing::WriteFile;

constexpr char kRootVariable[] = "__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_4";
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n";

class StoreCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tonavex-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(Store());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Store() const { return dir_ / "registry"; }
  fs::path UserHive() const { return Store() / "HKEY_CURRENT_USER.reg"; }

  ToolResult Run(std::vector<std::string> args, const std::string& root = "", const std::string& stdinPath = "") {
    args.insert(args.end(), {"--module", TONAVEX_MODULE, "--registry", Store().string()});
    return RunTool(TONAVEX_EXE, args, {{"TONAVEX_KERNEL", ""}, {kRootVariable, root}}, dir_, stdinPath);
  }

  fs::path dir_;
};

// The host and the module name the settings key through one function: whatever root the variable
// holds, up to the longest it can (259 characters), a value the host stores is the one the
// module reads, under <root>\Tonavex.
TEST_F(StoreCliTest, TheHostAndTheModuleUseTheSameKeyForAnyRoot) {
  for (const size_t length : {size_t{21}, size_t{56}, size_t{64}, size_t{140}, size_t{259}}) {
    SCOPED_TRACE(length);
    std::string root = "Software\\Long";
    while (root.size() < length) root += (root.size() % 200 == 0) ? '\\' : 'x';
    root.resize(length);
    ASSERT_NE(root.back(), '\\');
    fs::remove(UserHive());
    ToolResult r = Run({"settings", "set", "Intensity=30"}, root);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(UserHive()).find("[HKEY_CURRENT_USER\\" + root + "\\Tonavex]"), std::string::npos);
    r = Run({"curve"}, root);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Intensity 30,"), std::string::npos) << r.out.substr(0, 60);
  }
}

// Stored words beyond the int32 range of a value plus its offset print as the effect reads them
// (modulo 2^32), and a frame rate of 1/4294967295 gives frame times beyond 64 bits of 100 ns
// products: no signed overflow (the sanitizer build aborts on one), the clip goes through.
TEST_F(StoreCliTest, ExtremeStoredWordsAndFrameRatesAreHandledWithoutOverflow) {
  ToolResult r = Run({"settings", "set", "--raw", "Intensity=-2147483585", "Scale=4294967295"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run({"settings", "--all"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Intensity  2147483647   (stored -2147483585, the value + 64; outside the effect's range, "
                       "-64 to 64)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Scale          -1   (stored -1; outside the effect's range, 0 to 100)"), std::string::npos)
      << r.out;

  WriteFile(UserHive(), std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Norvale\\Mira5\\Tonavex]\r\n" +
                            "\"Variation\"=dword:0000003f\r\n\"Intensity\"=dword:8000003f\r\n\r\n");
  r = Run({"settings"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Intensity  2147483647"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Variation      -1"), std::string::npos) << r.out;

  std::string clip = "YUV4MPEG2 W2 H1 F1:4294967295 Ip A1:1 C422\n";
  for (int i = 0; i < 300; ++i) clip += "FRAME\n" + std::string("\x10\x80\xEB\x80", 4);
  WriteFile(dir_ / "slow.y4m", clip);
  r = Run({"process", (dir_ / "slow.y4m").string(), (dir_ / "out.y4m").string(), "--intensity", "20"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "out.y4m").size(), clip.size());
}

// settings set on a store it cannot use: the message names the HRESULT, the store's file and, for
// a file that cannot be used, why; of several values none is stored.
TEST_F(StoreCliTest, ASettingsSetThatCannotStoreNamesTheHresultAndTheFile) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& store);
    std::string mention;
  };
  const Case cases[] = {
      {"a value name with a bare CR",
       [](const fs::path& store) {
         WriteFile(store / "HKEY_CURRENT_USER.reg",
                   std::string(kHeader) + "[HKEY_CURRENT_USER\\Software]\r\n\"a\rb\"=dword:00000001\r\n");
       },
       "line 4: a value name holds a line break"},
      {"a FIFO for the hive", [](const fs::path& store) { mkfifo((store / "HKEY_CURRENT_USER.reg").c_str(), 0600); },
       "not a regular file"},
      {"a directory for the hive",
       [](const fs::path& store) { fs::create_directory(store / "HKEY_CURRENT_USER.reg"); }, "not a regular file"},
      {"a directory for the lock file", [](const fs::path& store) { fs::create_directory(store / "registry.lock"); },
       "0x8007001D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Store());
    fs::create_directory(Store());
    c.make(Store());
    const ToolResult r = Run({"settings", "set", "Scale=5", "Merit=3"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("0x800"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(UserHive().string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was stored"), std::string::npos) << r.err;
  }
}

// A FIFO where the user's hive belongs: process never opens it for a read that would block, and
// ends with its output written.
TEST_F(StoreCliTest, ProcessDoesNotHangOnAFifoHive) {
  ASSERT_EQ(mkfifo(UserHive().c_str(), 0600), 0);
  std::string clip = "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C422\n";
  for (int i = 0; i < 3; ++i) clip += "FRAME\n" + std::string(16, '\x60');
  WriteFile(dir_ / "in.y4m", clip);
  const ToolResult r = Run({"process", (dir_ / "in.y4m").string(), (dir_ / "out.y4m").string(), "--intensity", "9"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "out.y4m").size(), clip.size());
}

}  // namespace
}  // namespace fx::host
