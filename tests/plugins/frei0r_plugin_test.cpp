// The frei0r filter tonavex as frei0r hosts use it: loaded from its file, driven through the
// frei0r entry points, and inside ffmpeg. Its frames must be those of the module itself, driven
// through the host library, on the reference conversion of the same RGBA picture.
extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/effect_host.h"
#include "host/run_tool.h"
#include "plugin_test_support.h"
#include "host/rgba_convert.h"

namespace fx::host {
namespace {

using testing::FindProgram;
using testing::ReadFile;
using testing::RunTool;
using testing::TempDir;

using Bytes = std::vector<uint8_t>;

// The plugin's entry points, as a host finds them.
struct Frei0r {
  // If dlopen fails, each pointer keeps its null initializer and Complete() reports it. RTLD_NOW
  // makes an unresolved symbol fail here instead of at the first call into the plugin. The handle
  // is never closed, so the entry points stay valid until the process ends.
  Frei0r() {
    handle = dlopen(FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    init = Get<decltype(init)>("f0r_init");
    deinit = Get<decltype(deinit)>("f0r_deinit");
    pluginInfo = Get<decltype(pluginInfo)>("f0r_get_plugin_info");
    paramInfo = Get<decltype(paramInfo)>("f0r_get_param_info");
    construct = Get<decltype(construct)>("f0r_construct");
    destruct = Get<decltype(destruct)>("f0r_destruct");
    setParam = Get<decltype(setParam)>("f0r_set_param_value");
    getParam = Get<decltype(getParam)>("f0r_get_param_value");
    update = Get<decltype(update)>("f0r_update");
  }
  // A symbol the plugin does not export comes back from dlsym as null and stays null through the
  // cast. Callers pass the member's own decltype, so a pointer's signature is written once, at its
  // declaration.
  template <class F>
  F Get(const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  bool Complete() const {
    return handle != nullptr && init && deinit && pluginInfo && paramInfo && construct && destruct && setParam &&
           getParam && update;
  }

  void* handle = nullptr;
  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
  void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
};

// Loaded on the first call, which comes from a test's SetUp and so after the global environment
// that main registers has been set up. All tests share this one load of the plugin.
Frei0r& Plugin() {
  static Frei0r plugin;
  return plugin;
}

// Parameters as a host gives them; unset ones are not given.
struct Setting {
  // The fields are filled by position in kCases and in the tests, so their order matters. The
  // doubles are in the host's 0 to 1 range, not in the effect's units.
  std::optional<double> intensity;
  std::optional<double> variation;
  std::optional<double> scale;
  std::optional<bool> enabled;
  // Null means not given; Expected then takes bt601 and limited, the values a new instance
  // reports.
  const char* matrix = nullptr;
  const char* range = nullptr;
};

// The indices follow the parameter order that DescribesAFilterOnRgbaWithItsParameters checks. A
// parameter is passed by address: a double for indices 0 to 3, the bool included, and a char
// pointer for 4 and 5.
void Give(f0r_instance_t instance, const Setting& s) {
  const auto give = [&](const std::optional<double>& v, int index) {
    if (!v) return;
    double d = *v;
    Plugin().setParam(instance, &d, index);
  };
  give(s.intensity, 0);
  give(s.variation, 1);
  give(s.scale, 2);
  if (s.enabled) give(*s.enabled ? 1.0 : 0.0, 3);
  // Copied because f0r_param_t is a plain void*, which the address of a member of the const
  // Setting does not convert to.
  const char* matrix = s.matrix;
  const char* range = s.range;
  if (matrix != nullptr) Plugin().setParam(instance, &matrix, 4);
  if (range != nullptr) Plugin().setParam(instance, &range, 5);
}

// The effect's units of a host's double, as the plugin documents them.
int32_t Steps(double d, int32_t low, int32_t high) { return static_cast<int32_t>(std::lround(low + d * (high - low))); }

// One module for the whole process, so the settings that an Effect changes outlive it; Expected
// has to put them back.
Module& TheModule() {
  static Module module(TONAVEX_MODULE);
  return module;
}

// The module's own result: the reference conversion, the effect driven through the host library
// with the parameters in its own units, and the reference conversion back.
Bytes Expected(const Bytes& rgba, unsigned width, unsigned height, const Setting& s) {
  // An unset optional does not compare equal to false, so only an explicit off takes this path;
  // unset counts as on.
  if (s.enabled == false) return rgba;
  // Both parse results are dereferenced unchecked, so a Setting given to Expected must hold names
  // the parsers accept.
  const auto k = MakeRgbaYuvCoefficients(*ParseYuvMatrix(s.matrix != nullptr ? s.matrix : "bt601"),
                                         *ParseYuvRange(s.range != nullptr ? s.range : "limited"));
  // Rows have no padding, so the whole picture is converted in one call as a single row of width *
  // height pixels.
  const uint32_t pixels = width * height;
  // Each RGBA pixel becomes a YUY2 pair of its own, four bytes for four, so the buffer keeps its
  // size and odd widths need no special case: a 1x1 picture is one pair.
  Bytes yuy2(rgba.size());
  RgbaToPairsRow_C(rgba.data(), yuy2.data(), pixels, k);
  Effect effect(TheModule());
  // Has to be read before Apply. Without the Restore below, a later case that leaves a parameter
  // unset would run with the values of this one.
  const ParamValues stored = effect.Current();
  EffectParams params;
  // Intensity 0.75 becomes -64 + 0.75 * 128 = 32, and 0.9 gives 51.2, rounded to 51. Scale 0.6
  // becomes 60. An unset parameter is left out of params.
  if (s.intensity) params.intensity = Steps(*s.intensity, -64, 64);
  if (s.variation) params.variation = Steps(*s.variation, -64, 64);
  if (s.scale) params.scale = Steps(*s.scale, 0, 100);
  std::vector<std::string> warnings;
  effect.Apply(params, &warnings);
  // A pixel is a pair, so the effect sees a picture twice as wide: 64 RGBA pixels are 128 YUY2
  // pixels in rows of 256 bytes.
  effect.Negotiate(PictureLayout{2 * width, height, 4 * width}, 25, 1);
  effect.ProcessInPlace(yuy2.data(), static_cast<uint32_t>(yuy2.size()), 0);
  effect.Restore(stored);  // the settings of the process stay the built-in ones
  Bytes out(rgba.size());
  // YUY2 has no room for alpha, so the original picture goes in as a second source.
  PairsToRgbaRow_C(yuy2.data(), rgba.data(), out.data(), pixels, k);
  return out;
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
Bytes RandomPicture(unsigned width, unsigned height, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes rgba(size_t{width} * height * 4);
  for (auto& b : rgba) b = static_cast<uint8_t>(random());
  return rgba;
}

Bytes Filter(f0r_instance_t instance, const Bytes& rgba, double time = 0.0) {
  // Filled with a nonzero pattern so that bytes the plugin leaves unwritten do not pass for black
  // or zero alpha.
  Bytes out(rgba.size(), 0x5A);
  Plugin().update(instance, time, reinterpret_cast<const uint32_t*>(rgba.data()), reinterpret_cast<uint32_t*>(out.data()));
  return out;
}

class Frei0rPluginTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test calls through a null entry
  // point.
  void SetUp() override { ASSERT_TRUE(Plugin().Complete()) << FREI0R_PLUGIN << ": " << dlerror(); }
};

TEST_F(Frei0rPluginTest, DescribesAFilterOnRgbaWithItsParameters) {
  ASSERT_EQ(Plugin().init(), 1);
  f0r_plugin_info_t info{};
  Plugin().pluginInfo(&info);
  EXPECT_STREQ(info.name, "tonavex");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  ASSERT_EQ(info.num_params, 6);
  // This order defines the parameter indices that the rest of the tests use as plain numbers.
  const struct {
    const char* name;
    int type;
  } params[] = {{"intensity", F0R_PARAM_DOUBLE}, {"variation", F0R_PARAM_DOUBLE}, {"scale", F0R_PARAM_DOUBLE},
                {"enabled", F0R_PARAM_BOOL},     {"matrix", F0R_PARAM_STRING},   {"range", F0R_PARAM_STRING}};
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t p{};
    Plugin().paramInfo(&p, i);
    EXPECT_STREQ(p.name, params[i].name);
    EXPECT_EQ(p.type, params[i].type) << p.name;
    ASSERT_NE(p.explanation, nullptr);
    EXPECT_GT(std::strlen(p.explanation), 10u) << p.name;
  }
  for (const int bad : {-1, 6, 1000}) {
    // Recognisable contents, so that a write for an index outside 0 to 5 shows up.
    f0r_param_info_t p{"untouched", 77, "untouched"};
    Plugin().paramInfo(&p, bad);
    EXPECT_STREQ(p.name, "untouched") << bad;
    EXPECT_EQ(p.type, 77) << bad;
  }
  Plugin().paramInfo(nullptr, 0);
  Plugin().deinit();
}

// With an empty settings folder the parameters read back as the effect's built-in settings.
TEST_F(Frei0rPluginTest, ParametersStartAtTheStoredSettings) {
  f0r_instance_t instance = Plugin().construct(16, 8);
  ASSERT_NE(instance, nullptr);
  // The middle of -64 to 64 is 0, so 0.5 stands for intensity and variation 0; 1.0 stands for
  // scale 100 and for enabled.
  const double want[] = {0.5, 0.5, 1.0, 1.0};
  for (int i = 0; i < 4; ++i) {
    // Outside 0 to 1, so a value the plugin does not write cannot match.
    double d = -1.0;
    Plugin().getParam(instance, &d, i);
    EXPECT_DOUBLE_EQ(d, want[i]) << "parameter " << i;
  }
  // A string is read back by having the plugin store a char pointer at the given address; the test
  // does not free the text.
  const char* text = nullptr;
  Plugin().getParam(instance, &text, 4);
  EXPECT_STREQ(text, "bt601");
  Plugin().getParam(instance, &text, 5);
  EXPECT_STREQ(text, "limited");
  Plugin().destruct(instance);
}

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Case {
  const char* name;
  unsigned width;
  unsigned height;
  Setting setting;
};

const Case kCases[] = {
    {"BuiltInSettings", 64, 48, {}},
    {"Stronger", 64, 48, {0.75, 0.5, std::nullopt, std::nullopt, nullptr, nullptr}},
    {"AllParameters709Full", 64, 48, {0.9, 0.25, 0.6, true, "bt709", "full"}},
    {"Flattest", 30, 17, {0.0, 1.0, 1.0, std::nullopt, "bt601", "limited"}},
    {"LeftHalfUnprocessed", 31, 3, {1.0, 0.5, 0.5, std::nullopt, nullptr, nullptr}},
    {"OnePixel", 1, 1, {1.0, 0.5, std::nullopt, std::nullopt, nullptr, "full"}},
    {"Disabled", 40, 8, {1.0, 0.0, 1.0, false, nullptr, nullptr}},
    // Large enough to be cut into bands of rows, each with an effect object of its own, of unequal
    // heights: the bytes must be those of one object on the whole frame.
    {"BandsOfRows", 1024, 601, {0.85, 0.3, 0.7, std::nullopt, "bt709", nullptr}},
};

// Deriving from Frei0rPluginTest brings its SetUp check to each case.
class Frei0rFramesTest : public Frei0rPluginTest, public ::testing::WithParamInterface<Case> {};

// The host's frame and, as some hosts do, the same memory as input and output.
TEST_P(Frei0rFramesTest, AreTheModulesOwnResult) {
  const Case& c = GetParam();
  f0r_instance_t instance = Plugin().construct(c.width, c.height);
  ASSERT_NE(instance, nullptr);
  Give(instance, c.setting);
  // The seed depends on the size alone, so the 64x48 cases all run on one picture, seed 64 * 131 +
  // 48 = 8432, and differ only in their settings.
  const Bytes rgba = RandomPicture(c.width, c.height, c.width * 131 + c.height);
  const Bytes want = Expected(rgba, c.width, c.height, c.setting);
  EXPECT_EQ(Filter(instance, rgba, 0.04), want);
  // A copy, because the plugin overwrites its input here. The same instance must also give the
  // same bytes at a later time, whatever the frame before it left behind.
  Bytes shared = rgba;
  Plugin().update(instance, 0.08, reinterpret_cast<const uint32_t*>(shared.data()), reinterpret_cast<uint32_t*>(shared.data()));
  EXPECT_EQ(shared, want);
  Plugin().destruct(instance);
}

INSTANTIATE_TEST_SUITE_P(Cases, Frei0rFramesTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Off copies every byte, alpha included; on again processes.
TEST_F(Frei0rPluginTest, EnabledOffCopiesTheFrameExactly) {
  f0r_instance_t instance = Plugin().construct(24, 10);
  ASSERT_NE(instance, nullptr);
  const Bytes rgba = RandomPicture(24, 10, 7);
  Give(instance, {1.0, 0.5, 1.0, false, nullptr, nullptr});
  EXPECT_EQ(Filter(instance, rgba), rgba);
  // Only enabled is given, so intensity, variation and scale must have survived from the first
  // call while the filter was off.
  Give(instance, {std::nullopt, std::nullopt, std::nullopt, true, nullptr, nullptr});
  const Bytes on = Filter(instance, rgba);
  EXPECT_EQ(on, Expected(rgba, 24, 10, {1.0, 0.5, 1.0, true, nullptr, nullptr}));
  // Without this, settings that change nothing would let the test pass even if the filter were
  // still off.
  EXPECT_NE(on, rgba);
  Plugin().destruct(instance);
}

// Values no host should give leave the parameters as they were, and the frames with them.
TEST_F(Frei0rPluginTest, BadIndicesAndValuesAreIgnored) {
  f0r_instance_t instance = Plugin().construct(20, 6);
  ASSERT_NE(instance, nullptr);
  const Setting good{0.75, 0.25, 0.5, true, "bt709", "full"};
  Give(instance, good);
  // Not a number, just outside either end, and far outside. Each goes to indices 0 to 3, so the
  // bool is held to the 0 to 1 range too.
  const double bad[] = {std::nan(""), -0.01, 1.01, std::numeric_limits<double>::infinity(), -1e300};
  for (double d : bad) {
    for (int i = 0; i < 4; ++i) Plugin().setParam(instance, &d, i);
  }
  // None is valid for either parameter: "FULL" shows that case counts, and the last is a valid
  // address holding a null string, unlike the null address tried further down.
  const char* badNames[] = {"bt2020", "", "FULL", nullptr};
  for (const char*& name : badNames) {
    Plugin().setParam(instance, &name, 4);
    Plugin().setParam(instance, &name, 5);
  }
  // A valid value, so only the index can be the reason to refuse it; getParam must leave it as it
  // is.
  double d = 0.3;
  for (const int index : {-1, 6, 1000}) {
    Plugin().setParam(instance, &d, index);
    Plugin().getParam(instance, &d, index);
    EXPECT_EQ(d, 0.3) << index;
  }
  for (int i = 0; i < 6; ++i) {
    Plugin().setParam(instance, nullptr, i);
    Plugin().getParam(instance, nullptr, i);
  }
  // The values of good, with true read back as 1.0.
  const double want[] = {0.75, 0.25, 0.5, 1.0};
  for (int i = 0; i < 4; ++i) {
    double got = -1.0;
    Plugin().getParam(instance, &got, i);
    EXPECT_DOUBLE_EQ(got, want[i]) << "parameter " << i;
  }
  const Bytes rgba = RandomPicture(20, 6, 11);
  EXPECT_EQ(Filter(instance, rgba), Expected(rgba, 20, 6, good));
  Plugin().update(instance, 0.0, nullptr, nullptr);
  Plugin().destruct(instance);
  // Calls without an instance, and sizes the effect cannot take.
  Plugin().update(nullptr, 0.0, nullptr, nullptr);
  Plugin().setParam(nullptr, &d, 0);
  Plugin().destruct(nullptr);
  EXPECT_EQ(Plugin().construct(0, 10), nullptr);
  EXPECT_EQ(Plugin().construct(10, 0), nullptr);
  // 65536 * 65536 is 2^32, which wraps to 0 in 32-bit arithmetic, so the product alone would not
  // show how large the frame is.
  EXPECT_EQ(Plugin().construct(65536, 65536), nullptr);
}

// A host makes an instance per frame size and may keep the old one: both stay right.
TEST_F(Frei0rPluginTest, InstancesOfOtherSizesWorkSideBySide) {
  const Setting s{0.8, 0.4, std::nullopt, std::nullopt, nullptr, nullptr};
  f0r_instance_t big = Plugin().construct(64, 36);
  f0r_instance_t small = Plugin().construct(18, 4);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  Give(big, s);
  Give(small, s);
  // Frames alternate between the instances, so state shared between them, such as a buffer of one
  // size, would show in the bytes.
  for (uint32_t frame = 0; frame < 3; ++frame) {
    const Bytes a = RandomPicture(64, 36, frame);
    const Bytes b = RandomPicture(18, 4, frame + 100);
    EXPECT_EQ(Filter(big, a, frame * 0.04), Expected(a, 64, 36, s)) << frame;
    EXPECT_EQ(Filter(small, b, frame * 0.04), Expected(b, 18, 4, s)) << frame;
  }
  Plugin().destruct(big);
  Plugin().destruct(small);
}

// ffmpeg loads the plugin through FREI0R_PATH, keeps the audio, and writes the frames the plugin
// gives for the same RGBA input.
TEST_F(Frei0rPluginTest, InsideFfmpegGivesThePluginsFramesAndKeepsTheAudio) {
#ifdef FX_SANITIZED
  GTEST_SKIP() << "ffmpeg cannot load a plugin built with sanitizers";
#endif
  const std::string ffmpeg = FindProgram("ffmpeg");
  const std::string ffprobe = FindProgram("ffprobe");
  if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
  TempDir dir("tonavex-ffmpeg");
  const std::map<std::string, std::string> env = {{"FREI0R_PATH", FREI0R_PLUGIN_DIR}};
  // The filter depends on how ffmpeg was built. The spaces around the name match it as a whole
  // word in the listing.
  const auto filters = RunTool(ffmpeg, {"-hide_banner", "-filters"}, env, dir.path());
  if (filters.out.find(" frei0r ") == std::string::npos) GTEST_SKIP() << "this ffmpeg has no frei0r filter";

  constexpr unsigned kWidth = 96;
  constexpr unsigned kHeight = 64;
  // 25 frames a second for 0.4 seconds is 10 frames, the count expected below.
  const std::string video = "testsrc2=size=96x64:rate=25:duration=0.4";
  // Values in index order, separated by bars, with y for true. They must match the Setting given
  // to the directly driven instance below.
  const std::string params = "0.8|0.3|0.75|y|bt709|limited";
  // Returns success instead of asserting, since a fatal assertion would only be allowed in a
  // function returning void; callers wrap it in ASSERT_TRUE to stop the test.
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const auto result = RunTool(ffmpeg, all, env, dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.exitCode == 0;
  };
  // The same source and RGBA conversion as in the filtered run, without the filter, so this file
  // holds what the plugin receives there.
  ASSERT_TRUE(run({"-f", "lavfi", "-i", video, "-vf", "format=rgba", "-f", "rawvideo", "input.rgba"}));
  // Raw video keeps the filtered RGBA bytes exact; a lossy codec would break the comparison.
  ASSERT_TRUE(run({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=frequency=440:duration=0.4", "-vf",
                   "format=rgba,frei0r=filter_name=tonavex:filter_params=" + params, "-c:v", "rawvideo", "-c:a",
                   "pcm_s16le", "out.nut"}));
  const auto streams = RunTool(ffprobe,
                               {"-v", "error", "-count_packets", "-show_entries", "stream=codec_type,nb_read_packets",
                                "-of", "csv=p=0", "out.nut"},
                               env, dir.path());
  ASSERT_EQ(streams.exitCode, 0) << streams.err;
  EXPECT_NE(streams.out.find("video,10"), std::string::npos) << streams.out;
  EXPECT_NE(streams.out.find("audio,"), std::string::npos) << streams.out;
  // A stream with no packets would still be listed, so a count of 0 is ruled out separately.
  EXPECT_EQ(streams.out.find("audio,0\n"), std::string::npos) << streams.out;
  ASSERT_TRUE(run({"-i", "out.nut", "-map", "0:v", "-f", "rawvideo", "-pix_fmt", "rgba", "output.rgba"}));

  const std::string input = ReadFile(dir.path() / "input.rgba");
  const std::string output = ReadFile(dir.path() / "output.rgba");
  constexpr size_t kFrame = size_t{kWidth} * kHeight * 4;
  // A frame is 96 * 64 * 4 = 24576 bytes. Checking both sizes first keeps the slices below within
  // the files.
  ASSERT_EQ(input.size(), 10 * kFrame);
  ASSERT_EQ(output.size(), input.size());
  f0r_instance_t instance = Plugin().construct(kWidth, kHeight);
  ASSERT_NE(instance, nullptr);
  Give(instance, {0.8, 0.3, 0.75, true, "bt709", "limited"});
  for (size_t f = 0; f * kFrame < input.size(); ++f) {
    const Bytes in(input.begin() + static_cast<std::ptrdiff_t>(f * kFrame),
                   input.begin() + static_cast<std::ptrdiff_t>((f + 1) * kFrame));
    // The time follows the clip's 25 frames a second, 0.04 seconds each.
    const Bytes want = Filter(instance, in, static_cast<double>(f) * 0.04);
    // If the effect left the frame alone, an ffmpeg run that skipped the plugin would pass the
    // comparison below.
    EXPECT_NE(want, in) << "frame " << f << " is not changed by the effect";
    const Bytes got(output.begin() + static_cast<std::ptrdiff_t>(f * kFrame),
                    output.begin() + static_cast<std::ptrdiff_t>((f + 1) * kFrame));
    EXPECT_EQ(got, want) << "frame " << f;
  }
  Plugin().destruct(instance);
}

}  // namespace
}  // namespace fx::host

// A main of its own is needed to register the environment before the tests run; GoogleTest takes
// ownership of it and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new fx::host::testing::SettingsEnvironment);
  return RUN_ALL_TESTS();
}
