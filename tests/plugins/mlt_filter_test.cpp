// The MLT filter tonavex inside melt: described by melt -query, the bytes of tonavex process for
// the same frames and parameters, and keyframed properties applied at the frames they name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/run_tool.h"
#include "plugin_test_support.h"

namespace fx::host {
namespace {

using testing::FindProgram;
using testing::ReadFile;
using testing::RunTool;
using testing::TempDir;

constexpr unsigned kWidth = 96;
constexpr unsigned kHeight = 64;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 2;
constexpr int kFrames = 10;

class MltFilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    melt_ = FindProgram("melt");
    ffmpeg_ = FindProgram("ffmpeg");
    timeout_ = FindProgram("timeout");
  }

  void SetUp() override {
#ifdef FX_SANITIZED
    GTEST_SKIP() << "melt cannot load a plugin built with sanitizers";
#endif
    if (melt_.empty() || ffmpeg_.empty() || timeout_.empty()) GTEST_SKIP() << "melt, ffmpeg or timeout is not installed";
    ASSERT_FALSE(dir_.path().empty());
    // A 4:2:2 clip, the same frames as raw YUY2 for tonavex process, and a profile of its size.
    const std::string clip = "testsrc2=size=96x64:rate=25";
    ASSERT_EQ(Tool(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", clip, "-frames:v",
                             std::to_string(kFrames), "-pix_fmt", "yuv422p", "-f", "yuv4mpegpipe", "clip.y4m"}),
              "");
    ASSERT_EQ(Tool(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", "clip.y4m", "-pix_fmt", "yuyv422",
                             "-f", "rawvideo", "clip.yuy2"}),
              "");
    testing::WriteFile(dir_.path() / "profile",
                       "description=test\nframe_rate_num=25\nframe_rate_den=1\nwidth=96\nheight=64\nprogressive=1\n"
                       "sample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=3\ndisplay_aspect_den=2\n"
                       "colorspace=601\n");
  }

  // Runs a program in the test's folder, ended after two minutes if it has not finished by then;
  // returns "" on success, else what it said.
  std::string Tool(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> timed = {"-k", "5", "120", exe};
    timed.insert(timed.end(), args.begin(), args.end());
    const auto result = RunTool(timeout_, timed, {{"MLT_REPOSITORY", MLT_REPOSITORY_DIR}}, dir_.path());
    return result.exitCode == 0 ? std::string() : exe + " exited with " + std::to_string(result.exitCode) + ": " + result.err;
  }

  // melt with the filter and these properties (or without the filter) on `threads` frame
  // threads, writing raw YUY2; the bytes written.
  std::string Melt(const std::vector<std::string>& properties, int threads, bool filter = true) {
    std::vector<std::string> args = {"-quiet", "-profile", "profile", "clip.y4m"};
    if (filter) {
      args.push_back("-filter");
      args.push_back("tonavex");
      args.insert(args.end(), properties.begin(), properties.end());
    }
    args.insert(args.end(), {"-consumer", "avformat:melt.yuy2", "f=rawvideo", "vcodec=rawvideo", "pix_fmt=yuyv422",
                             "an=1", "real_time=" + std::to_string(-threads), "terminate_on_pause=1"});
    const std::string failure = Tool(melt_, args);
    EXPECT_EQ(failure, "");
    return ReadFile(dir_.path() / "melt.yuy2");
  }

  // tonavex process on the raw frames with these options.
  std::string Process(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"process", "-q", "--size", "96x64"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"clip.yuy2", "tonavex.yuy2"});
    EXPECT_EQ(Tool(TONAVEX_EXE, args), "");
    return ReadFile(dir_.path() / "tonavex.yuy2");
  }

  static std::string Frame(const std::string& video, int index) {
    return video.substr(static_cast<size_t>(index) * kFrameBytes, kFrameBytes);
  }

  static inline std::string melt_;
  static inline std::string ffmpeg_;
  static inline std::string timeout_;
  TempDir dir_{"tonavex-mlt"};
};

TEST_F(MltFilterTest, QueryDescribesTheFilterAndItsProperties) {
  const auto result = RunTool(timeout_, {"-k", "5", "120", melt_, "-query", "filter=tonavex"},
                              {{"MLT_REPOSITORY", MLT_REPOSITORY_DIR}}, dir_.path());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("identifier: tonavex"), std::string::npos) << result.out;
  for (const char* property : {"intensity", "variation", "scale", "enabled"}) {
    EXPECT_NE(result.out.find(std::string("identifier: ") + property), std::string::npos) << property;
  }
}

struct Case {
  const char* name;
  std::vector<std::string> properties;  // melt's
  std::vector<std::string> options;     // tonavex process's
};

class MltBytesTest : public MltFilterTest, public ::testing::WithParamInterface<Case> {};

// Two frame threads, so that frames go through more than one effect object of the filter.
TEST_P(MltBytesTest, AreTheBytesOfTonavexProcess) {
  const std::string plain = Melt({}, 1, false);
  ASSERT_EQ(plain, ReadFile(dir_.path() / "clip.yuy2")) << "melt does not carry the frames through unchanged";
  const std::string filtered = Melt(GetParam().properties, 2);
  ASSERT_EQ(filtered.size(), kFrames * kFrameBytes);
  EXPECT_TRUE(filtered == Process(GetParam().options));
}

const Case kCases[] = {
    {"StoredSettings", {}, {}},
    {"IntensityAndVariation", {"intensity=40", "variation=-10"}, {"--intensity", "40", "--variation", "-10"}},
    {"WeakerOnTheRightPart", {"intensity=-30", "scale=60"}, {"--intensity", "-30", "--scale", "60"}},
    {"Disabled", {"intensity=64", "enabled=0"}, {"--disable"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MltBytesTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Discrete keyframes switch the intensity at frame 5; linear ones move the scale from 100 at
// frame 0 to 10 at frame 9, through 50 at frame 5.
TEST_F(MltFilterTest, KeyframesChangeTheOutputWhereTheySay) {
  const std::string keyed = Melt({"intensity=0|=-40;5|=40", "scale=0=100;9=10"}, 2);
  ASSERT_EQ(keyed.size(), kFrames * kFrameBytes);
  const struct {
    int frame;
    std::vector<std::string> options;
  } expected[] = {
      {0, {"--intensity", "-40", "--scale", "100"}},
      {4, {"--intensity", "-40", "--scale", "60"}},
      {5, {"--intensity", "40", "--scale", "50"}},
      {9, {"--intensity", "40", "--scale", "10"}},
  };
  for (const auto& e : expected) {
    EXPECT_TRUE(Frame(keyed, e.frame) == Frame(Process(e.options), e.frame)) << "frame " << e.frame;
  }
  EXPECT_FALSE(Frame(keyed, 4) == Frame(Process({"--intensity", "40", "--scale", "60"}), 4));
}

}  // namespace
}  // namespace fx::host

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new fx::host::testing::SettingsEnvironment);
  return RUN_ALL_TESTS();
}
