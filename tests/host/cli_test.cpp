// The tonavex executable without the real module: command line, the checks made before the
// module is loaded, file errors, a module whose entry points fail, and the test pattern.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame_io.h"
#include "run_tool.h"

namespace fx::host {
namespace {

namespace fs = std::filesystem;
using testing::RunTool;
using testing::ToolResult;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tonavex-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "registry");
  }
  void TearDown() override { fs::remove_all(dir_); }

  ToolResult Run(const std::vector<std::string>& args, const std::string& stdinPath = "") {
    return RunTool(TONAVEX_EXE, args, {{"TONAVEX_REGISTRY_DIR", (dir_ / "registry").string()}}, dir_, stdinPath);
  }
  // Every file in the work folder other than the inputs the test made.
  std::vector<std::string> Outputs(const std::vector<std::string>& inputs) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name != "registry" && std::find(inputs.begin(), inputs.end(), name) == inputs.end()) names.push_back(name);
    }
    return names;
  }
  fs::path dir_;
};

TEST_F(CliTest, EveryCommandHasHelp) {
  const std::vector<std::vector<std::string>> commands = {
      {},          {"process"}, {"settings"}, {"settings", "set"}, {"curve"},   {"snapshot"},
      {"cpu"},     {"register"}, {"unregister"}, {"registry"}, {"registry", "export"}, {"testpattern"}};
  for (auto args : commands) {
    args.push_back("--help");
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
  }
}

TEST_F(CliTest, UnusableCommandLinesExitWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string mention;
  };
  const Case cases[] = {
      {{}, "subcommand"},
      {{"process", "--bogus"}, "--bogus"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"process", "--kernel", "fast"}, "auto, mmx, scalar"},
      {{"process", "--intensity", "abc"}, "--intensity"},
      {{"process", "--intensity", "99999999999"}, "--intensity"},
      {{"process", "--format", "nv12"}, "--format"},
      {{"process", "--size", "640"}, "--size 640"},
      {{"process", "--stride", "0", "--size", "4x2"}, "--stride"},
      {{"settings", "set", "Brightness=3"}, "unknown setting"},
      {{"settings", "set", "Intensity"}, "NAME=VALUE"},
      {{"settings", "set", "Intensity=high"}, "not a valid value"},
      {{"settings", "set", "Merit=-1"}, "not a valid value"},
      {{"testpattern", "--rate", "0"}, "--rate"},
      {{"snapshot", "in.y4m"}, "OUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
  }
}

// Input that cannot be used is refused before the module is loaded (a missing module would
// otherwise be the first complaint), with its own message and status, and no output file.
TEST_F(CliTest, BadInputIsRefusedWithItsMessageAndNoOutput) {
  testing::WriteFile(dir_ / "odd.raw", std::string(100, 'x'));
  testing::WriteFile(dir_ / "c420.y4m", "YUV4MPEG2 W4 H2 F25:1 C420jpeg\nFRAME\n" + std::string(12, 'x'));
  testing::WriteFile(dir_ / "noc.y4m", "YUV4MPEG2 W4 H2 F25:1\nFRAME\n" + std::string(12, 'x'));
  testing::WriteFile(dir_ / "plain.bin", "not a video at all");
  const std::vector<std::string> inputs = {"odd.raw", "c420.y4m", "noc.y4m", "plain.bin"};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> mentions;
  };
  const std::string missingModule = (dir_ / "no-such-module.so").string();
  const Case cases[] = {
      {{"process", "odd.raw", "out.raw", "--size", "4x2"}, 1, {"100 bytes", "16 bytes", "4 bytes left over"}},
      {{"process", "odd.raw", "out.raw", "--size", "4x3", "--stride", "10"}, 1,
       {"frames of 30 bytes (stride 10)", "3 whole frames and 10 bytes left over"}},
      {{"process", "c420.y4m", "out.y4m"}, 1, {"420jpeg", "-pix_fmt yuv422p"}},
      {{"process", "noc.y4m", "out.y4m"}, 1, {"no C tag", "-pix_fmt yuv422p"}},
      {{"process", "plain.bin", "out.y4m"}, 1, {"not a YUV4MPEG2 stream", "--size"}},
      {{"process", "odd.raw", "out.raw", "--size", "3x2"}, 1, {"even width"}},
      {{"process", "missing.y4m", "out.y4m"}, 3, {"cannot open missing.y4m"}},
      {{"process", "odd.raw", "no-such-dir/out.raw", "--size", "5x2", "--format", "yuy2"}, 1, {"even width"}},
      {{"snapshot", "missing.y4m", "out.png"}, 3, {"cannot open missing.y4m"}},
      {{"process", "odd.raw", "out.raw", "--size", "10x5", "--module", missingModule}, 4, {"cannot load the module"}},
      // The effect delivers whole rows: output buffers below one row (20 bytes here) are refused.
      {{"process", "odd.raw", "out.raw", "--size", "10x5", "--output-buffer", "19", "--module", missingModule},
       2,
       {"--output-buffer 19", "below one row", "20 bytes"}},
      {{"process", "odd.raw", "out.raw", "--size", "10x5", "--output-buffer", "1", "--module", missingModule},
       2,
       {"--output-buffer 1 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    for (const std::string& m : c.mentions) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
    EXPECT_EQ(Outputs(inputs), std::vector<std::string>{});
  }
}

TEST_F(CliTest, ModuleFailuresArePrintedWithTheirNameAndValue) {
  testing::WriteFile(dir_ / "in.raw", std::string(16, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string mention;
  };
  const Case cases[] = {
      {{"process", "in.raw", "out.raw", "--size", "4x2"}, "DllGetClassObject failed: CLASS_E_CLASSNOTAVAILABLE (0x80040111)"},
      {{"curve"}, "CLASS_E_CLASSNOTAVAILABLE (0x80040111)"},
      {{"register"}, "DllRegisterServer failed: E_ACCESSDENIED (0x80070005)"},
      {{"unregister"}, "DllUnregisterServer failed: HRESULT 0x8007000D"},
  };
  for (const Case& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"--module", FAKE_MODULE});
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult r = Run(args);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.raw"));
  }
}

TEST_F(CliTest, UnwritableOutputIsAFileError) {
  testing::WriteFile(dir_ / "in.raw", std::string(16, 'x'));
  const ToolResult r = Run({"testpattern", "no-such-dir/clip.y4m"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("cannot create no-such-dir/clip.y4m"), std::string::npos) << r.err;
}

TEST_F(CliTest, TestPatternIsA422StreamTheReaderTakes) {
  const ToolResult r = Run({"testpattern", "clip.y4m", "--size", "64x36", "--frames", "5", "--rate", "30000/1001"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string bytes = testing::ReadFile(dir_ / "clip.y4m");
  MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::string error;
  auto reader = FrameReader::Open(source, {}, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->Info().layout.width, 64u);
  EXPECT_EQ(reader->Info().layout.height, 36u);
  EXPECT_EQ(reader->Info().rateNum, 30000u);
  EXPECT_EQ(reader->Info().rateDen, 1001u);
  std::vector<uint8_t> frame;
  std::string header;
  int frames = 0;
  FrameReader::Status status;
  while ((status = reader->Next(&frame, &header, &error)) == FrameReader::Status::kFrame) ++frames;
  EXPECT_EQ(status, FrameReader::Status::kEnd) << error;
  EXPECT_EQ(frames, 5);
}

}  // namespace
}  // namespace fx::host
