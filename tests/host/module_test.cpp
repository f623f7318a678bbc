// The tonavex executable driving the real module, end to end: every byte it writes is compared
// with the project's own row kernels on the same input and parameters.
#include <gtest/gtest.h>
#include <png.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>

#include "effect/row_kernels.h"
#include "effect/tone_curve.h"
#include "frame_io.h"
#include "pictures.h"
#include "run_tool.h"

namespace fx::host {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunTool;
using testing::ToolResult;
using testing::WriteFile;

using RowFn = void (*)(const uint8_t*, uint8_t*, uint32_t, const effect::ToneCurve&);

struct Params {
  int32_t intensity;
  int32_t variation;
  int32_t scale;
};

std::string Lower(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += static_cast<char>(std::tolower(c));
  return out;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& b : out) b = static_cast<char>(rng());
  return out;
}

// What the effect must make of packed frames: the left part of every row unchanged, the rest
// through the row kernel, the bytes after the picture unchanged.
std::string Expected(const std::string& frames, const PictureLayout& layout, const Params& p, RowFn row) {
  effect::ToneCurve curve;
  effect::UpdateToneCurve(curve, p.intensity, p.variation);
  const auto width = static_cast<int32_t>(layout.width);
  const int32_t kept = p.scale * width / 100;
  const uint32_t skip = (static_cast<uint32_t>((width - kept) * 16) >> 3) & ~7u;
  const uint32_t processed = 2 * layout.width - skip;
  std::string out = frames;
  for (size_t at = 0; at + layout.stride <= out.size(); at += layout.stride) {
    const auto* src = reinterpret_cast<const uint8_t*>(frames.data() + at);
    auto* dst = reinterpret_cast<uint8_t*>(out.data() + at);
    row(src + skip, dst + skip, processed, curve);
  }
  return out;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tonavex-module-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  ToolResult Run(std::vector<std::string> args, const std::string& stdinPath = "",
                 const std::optional<std::string>& pipeInput = {}) {
    args.insert(args.end(), {"--module", TONAVEX_MODULE, "--registry", (dir_ / "registry").string()});
    return RunTool(TONAVEX_EXE, args, {{"TONAVEX_KERNEL", ""}}, dir_, stdinPath, pipeInput);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The processor's own kernel choice, as the probe reports it.
  RowFn AutoKernel() {
    const ToolResult r = Run({"cpu"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.find("kernel: mmx") != std::string::npos ? effect::ToneChromaRow_C : effect::LumaMapRow_C;
  }
  fs::path dir_;
};

struct KernelCase {
  std::string option;  // --kernel value
  bool scalar;         // the scalar kernel: luma through the map, chroma unchanged
};

std::vector<KernelCase> KernelCases() {
  std::vector<KernelCase> cases = {{"auto", false}, {"mmx", false}, {"scalar", true}};
  uint32_t count = 0;
  const effect::ToneChromaVariant* variants = effect::ToneChromaVariants(&count);
  for (uint32_t i = 0; i < count; ++i) cases.push_back({std::string("mmx:") + variants[i].name, false});
  return cases;
}

class KernelOutputTest : public ModuleTest,
                         public ::testing::WithParamInterface<std::tuple<KernelCase, bool>> {};

// Raw frames with padded rows, through every kernel choice, in place and between buffers: the
// output is exactly what the kernel makes of the same input with the same parameters.
TEST_P(KernelOutputTest, OutputBytesAreTheKernelsOwn) {
  const auto& [kernel, inPlace] = GetParam();
  const PictureLayout layout{66, 5, 140};
  const std::string input = RandomBytes(static_cast<size_t>(layout.FrameBytes()) * 2, 1234);
  WriteFile(dir_ / "in.yuy2", input);
  RowFn row = kernel.scalar ? effect::LumaMapRow_C : effect::ToneChromaRow_C;
  if (kernel.option == "auto") row = AutoKernel();

  const Params cases[] = {{0, 0, 100}, {40, -20, 100}, {-64, 64, 33}, {64, -64, 0}, {-30, 7, 71}};
  for (const Params& p : cases) {
    SCOPED_TRACE(::testing::Message() << "--kernel " << kernel.option << (inPlace ? " --in-place" : "")
                                      << ", intensity " << p.intensity << ", variation " << p.variation
                                      << ", scale " << p.scale);
    std::vector<std::string> args = {"process",     "in.yuy2",
                                     "out.yuy2",    "--size",
                                     "66x5",        "--stride",
                                     "140",         "--kernel",
                                     kernel.option, "--intensity",
                                     std::to_string(p.intensity), "--variation",
                                     std::to_string(p.variation), "--scale",
                                     std::to_string(p.scale),     "--quiet"};
    if (inPlace) args.push_back("--in-place");
    const ToolResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string out = ReadFile(dir_ / "out.yuy2");
    ASSERT_EQ(out.size(), input.size());
    EXPECT_TRUE(out == Expected(input, layout, p, row)) << "output differs from the kernel's bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelOutputTest, ::testing::Combine(::testing::ValuesIn(KernelCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<KernelOutputTest::ParamType>& param) {
                           std::string name = std::get<0>(param.param).option;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name + (std::get<1>(param.param) ? "_InPlace" : "_Buffers");
                         });

// A YUV4MPEG2 stream with an odd width: header and frame headers come through unchanged, and the
// pictures are the kernel's bytes on the packed frames.
TEST_F(ModuleTest, Y4mOutputIsTheKernelsBytesInTheSameStream) {
  const PictureLayout layout{33, 4, 68};
  const std::string header = "YUV4MPEG2 W33 H4 F30000:1001 It A1:1 C422\n";
  const size_t planarBytes = static_cast<size_t>(Planar422Bytes(layout));
  std::string stream = header;
  std::string packedFrames;
  const std::string frameHeaders[] = {"FRAME", "FRAME Ib", "FRAME"};
  for (int f = 0; f < 3; ++f) {
    const std::string planar = RandomBytes(planarBytes, 50 + f);
    stream += frameHeaders[f] + "\n" + planar;
    std::vector<uint8_t> packed(static_cast<size_t>(layout.FrameBytes()));
    const auto* y = reinterpret_cast<const uint8_t*>(planar.data());
    PackPlanar422(y, y + 33 * 4, y + 33 * 4 + 17 * 4, layout, packed.data());
    packedFrames.append(packed.begin(), packed.end());
  }
  WriteFile(dir_ / "in.y4m", stream);

  const Params p{25, -10, 60};
  const std::string expectedPacked = Expected(packedFrames, layout, p, effect::ToneChromaRow_C);
  std::string expected = header;
  for (int f = 0; f < 3; ++f) {
    std::string planar(planarBytes, '\0');
    auto* y = reinterpret_cast<uint8_t*>(planar.data());
    UnpackPlanar422(reinterpret_cast<const uint8_t*>(expectedPacked.data()) + f * layout.FrameBytes(), layout, y,
                    y + 33 * 4, y + 33 * 4 + 17 * 4);
    expected += frameHeaders[f] + "\n" + planar;
  }
  const std::vector<std::string> params = {"--kernel", "mmx", "--intensity", "25", "--variation", "-10",
                                           "--scale", "60", "-q"};
  struct Way {
    const char* name;
    std::vector<std::string> extra;
  };
  const Way ways[] = {{"buffers", {}},
                      {"in place", {"--in-place"}},
                      {"output buffers of 2 rows", {"--output-buffer", std::to_string(2 * layout.stride)}},
                      {"output buffers of 1 row", {"--output-buffer", std::to_string(layout.stride)}},
                      {"output buffers of 2.5 rows", {"--output-buffer", std::to_string(5 * layout.stride / 2)}}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::vector<std::string> args = {"process", "in.y4m", "out.y4m"};
    args.insert(args.end(), params.begin(), params.end());
    args.insert(args.end(), way.extra.begin(), way.extra.end());
    const ToolResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "out.y4m") == expected) << "output differs from the kernel's bytes";
  }
  // The same through standard input and output.
  std::vector<std::string> args = {"process"};
  args.insert(args.end(), params.begin(), params.end());
  const ToolResult piped = Run(args, (dir_ / "in.y4m").string());
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_TRUE(piped.out == expected);
}

TEST_F(ModuleTest, DisabledEffectRoundTripsBothFormatsUnchanged) {
  const std::string y4m = "YUV4MPEG2 W6 H2 F25:1 C422\nFRAME\n" + RandomBytes(24, 1) + "FRAME XA=1\n" + RandomBytes(24, 2);
  const std::string raw = RandomBytes(6 * 2 * 2 * 3, 3);
  WriteFile(dir_ / "in.y4m", y4m);
  WriteFile(dir_ / "in.raw", raw);
  struct Case {
    std::vector<std::string> args;
    const std::string* input;
    const char* output;
  };
  const Case cases[] = {
      {{"process", "in.y4m", "out.y4m", "--disable", "--intensity", "60"}, &y4m, "out.y4m"},
      {{"process", "in.y4m", "out.y4m", "--disable", "--intensity", "60", "--in-place"}, &y4m, "out.y4m"},
      {{"process", "in.raw", "out.raw", "--size", "6x2", "--disable", "--variation", "-50"}, &raw, "out.raw"},
      {{"process", "in.raw", "out.raw", "--size", "6x2", "--format", "yuy2", "--disable", "--in-place"}, &raw,
       "out.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / c.output) == *c.input);
    EXPECT_NE(r.err.find("tonavex: "), std::string::npos) << "no summary line";
  }
}

TEST_F(ModuleTest, OutOfRangeValuesArePassedOnWithAWarning) {
  const PictureLayout layout{16, 2, 32};
  const std::string input = RandomBytes(static_cast<size_t>(layout.FrameBytes()), 9);
  WriteFile(dir_ / "in.raw", input);
  const ToolResult r = Run({"process", "in.raw", "out.raw", "--size", "16x2", "--kernel", "mmx", "--intensity",
                            "100", "--variation", "-65", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("warning: --intensity 100 is outside the range -64 to 64"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning: --variation -65 is outside the range -64 to 64"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFile(dir_ / "out.raw") == Expected(input, layout, {100, -65, 100}, effect::ToneChromaRow_C));
}

// Parameters given to process are saved by the effect when it is released, in the same store
// that the settings command reads and changes, and the next run starts from them.
TEST_F(ModuleTest, ParametersPersistThroughTheSettingsStore) {
  const PictureLayout layout{20, 3, 40};
  const std::string input = RandomBytes(static_cast<size_t>(layout.FrameBytes()) * 2, 77);
  WriteFile(dir_ / "in.raw", input);
  const std::vector<std::string> base = {"process", "in.raw", "out.raw", "--size", "20x3", "--kernel", "mmx", "-q"};
  auto withArgs = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };

  ToolResult r = Run(withArgs({"--intensity", "5", "--variation", "-7", "--scale", "80"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run({"settings"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Scale\s+80\s+\(stored 80\))"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Intensity\s+5\s+\(stored 69\))"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Variation\s+-7\s+\(stored 57\))"))) << r.out;

  r = Run(base);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(dir_ / "out.raw") == Expected(input, layout, {5, -7, 80}, effect::ToneChromaRow_C));

  r = Run({"settings", "set", "Intensity=20", "scale=100"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run(base);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(dir_ / "out.raw") == Expected(input, layout, {20, -7, 100}, effect::ToneChromaRow_C));

  r = Run({"registry", "export"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"Intensity\"=dword:00000054"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"Variation\"=dword:00000039"), std::string::npos) << r.out;
}

TEST_F(ModuleTest, CurveIsTheEffectsMapAndLeavesTheSettingsAlone) {
  ToolResult r = Run({"settings", "set", "Intensity=-12", "Variation=3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct Case {
    std::vector<std::string> args;
    Params params;
  };
  const Case cases[] = {{{"curve", "--pairs"}, {-12, 3, 100}},
                        {{"curve", "--pairs", "--intensity", "30", "--variation", "10"}, {30, 10, 100}},
                        {{"curve", "--pairs", "--intensity", "-64"}, {-64, 3, 100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    effect::ToneCurve curve;
    effect::UpdateToneCurve(curve, c.params.intensity, c.params.variation);
    std::string expected;
    for (int v = 0; v < 256; ++v) {
      expected += std::to_string(v) + " " + std::to_string(effect::MapValue(curve, static_cast<uint8_t>(v))) + "\n";
    }
    EXPECT_EQ(r.out, expected);
  }
  r = Run({"curve", "--intensity", "40", "--svg", "curve.svg"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Intensity 40, Variation 3"), std::string::npos) << r.out;
  const std::string svg = ReadFile(dir_ / "curve.svg");
  EXPECT_NE(svg.find("class=\"identity\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"curve\""), std::string::npos);

  r = Run({"settings"});
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Intensity\s+-12\s+\(stored 52\))"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Variation\s+3\s+\(stored 67\))"))) << r.out;
}

TEST_F(ModuleTest, SnapshotIsAPngOfTheProcessedFrameWithTheLeftPartUntouched) {
  ToolResult r = Run({"testpattern", "clip.y4m", "--size", "64x36", "--frames", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run({"snapshot", "clip.y4m", "shot.png", "--scale", "50", "--intensity", "64", "--frame", "2", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::string png = ReadFile(dir_ / "shot.png");
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 36u);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;

  // The unprocessed second frame, converted the same way.
  const std::string clip = ReadFile(dir_ / "clip.y4m");
  MemorySource source(reinterpret_cast<const uint8_t*>(clip.data()), clip.size());
  std::string error;
  auto reader = FrameReader::Open(source, {}, &error);
  ASSERT_NE(reader, nullptr) << error;
  std::vector<uint8_t> frame;
  std::string header;
  ASSERT_EQ(reader->Next(&frame, &header, &error), FrameReader::Status::kFrame);
  ASSERT_EQ(reader->Next(&frame, &header, &error), FrameReader::Status::kFrame);
  const auto before = Yuy2ToRgb(frame.data(), reader->Info().layout);
  int leftDiffers = 0;
  int rightDiffers = 0;
  for (uint32_t y = 0; y < 36; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      const size_t at = (size_t{y} * 64 + x) * 3;
      const bool same = std::memcmp(&rgb[at], &before[at], 3) == 0;
      (x < 32 ? leftDiffers : rightDiffers) += same ? 0 : 1;
    }
  }
  EXPECT_EQ(leftDiffers, 0);
  EXPECT_GT(rightDiffers, 0);
  // A snapshot leaves the stored Scale alone.
  r = Run({"settings"});
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Scale\s+100\s)"))) << r.out;
}

// A stream that breaks off: the whole frames before the break are processed, the break is reported
// with its byte count, a file output is not created, and standard output stops at the failed frame.
TEST_F(ModuleTest, TruncatedLastFrameIsReportedAndNothingPartialIsLeft) {
  const std::string header = "YUV4MPEG2 W8 H2 F25:1 C422\n";
  const std::string frame1 = "FRAME\n" + RandomBytes(32, 5);
  const std::string frame2 = "FRAME\n" + RandomBytes(32, 6);
  WriteFile(dir_ / "whole.y4m", header + frame1 + frame2);
  WriteFile(dir_ / "cut.y4m", header + frame1 + frame2 + "FRAME\n" + RandomBytes(20, 7));
  const std::vector<std::string> files = {"cut.y4m", "registry", "whole.y4m"};

  ToolResult r = Run({"process", "cut.y4m", "out.y4m", "--intensity", "30"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("truncated last frame: frame 3 has 20 of 32 bytes (2 whole frames before it)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Files(), files);

  r = Run({"process", "cut.y4m", "--intensity", "30"}, (dir_ / "cut.y4m").string());
  EXPECT_EQ(r.exitCode, 1);
  const ToolResult whole = Run({"process", "whole.y4m", "-", "--intensity", "30"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_TRUE(r.out == whole.out) << "standard output does not hold exactly the whole frames";

  // Raw through a pipe, where the size cannot be checked beforehand.
  r = Run({"process", "-", "out.raw", "--size", "8x2"}, "", RandomBytes(32 * 2 + 11, 8));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("frame 3 has 11 of 32 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(Files(), files);
}

// Frame-parallel processing: any number of effect objects gives the bytes of one, from a file and
// from a pipe, in place and between buffers; a stream that breaks off ends the same way.
TEST_F(ModuleTest, ThreadsGiveTheBytesOfOneEffect) {
  const PictureLayout layout{34, 3, 68};
  const size_t planarBytes = static_cast<size_t>(Planar422Bytes(layout));
  std::string y4m = "YUV4MPEG2 W34 H3 F25:1 C422\n";
  for (uint32_t f = 0; f < 13; ++f) y4m += (f % 4 == 1 ? "FRAME Ixyz\n" : "FRAME\n") + RandomBytes(planarBytes, 40 + f);
  WriteFile(dir_ / "in.y4m", y4m);
  WriteFile(dir_ / "cut.y4m", y4m + "FRAME\n" + RandomBytes(planarBytes / 2, 99));
  const std::string raw = RandomBytes(static_cast<size_t>(layout.FrameBytes()) * 11, 77);

  for (const bool inPlace : {false, true}) {
    std::vector<std::string> mode = {"--intensity", "37", "--variation", "-12", "--quiet"};
    if (inPlace) mode.push_back("--in-place");
    auto run = [&](std::vector<std::string> args, uint32_t threads, const std::optional<std::string>& pipe = {}) {
      args.insert(args.end(), mode.begin(), mode.end());
      args.insert(args.end(), {"--threads", std::to_string(threads)});
      return Run(args, "", pipe);
    };
    const ToolResult oneY4m = run({"process", "in.y4m", "-"}, 1);
    const ToolResult oneRaw = run({"process", "-", "-", "--size", "34x3", "--format", "yuy2"}, 1, raw);
    const ToolResult oneCut = run({"process", "cut.y4m", "-"}, 1);
    ASSERT_EQ(oneY4m.exitCode, 0) << oneY4m.err;
    ASSERT_EQ(oneRaw.exitCode, 0) << oneRaw.err;
    ASSERT_EQ(oneY4m.out.size(), y4m.size());
    ASSERT_EQ(oneRaw.out.size(), raw.size());
    ASSERT_EQ(oneCut.exitCode, 1);
    for (const uint32_t threads : {2u, 3u, 8u, 20u}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads" << (inPlace ? ", in place" : ""));
      ToolResult r = run({"process", "in.y4m", "out.y4m"}, threads);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(ReadFile(dir_ / "out.y4m") == oneY4m.out);
      r = run({"process", "-", "-", "--size", "34x3", "--format", "yuy2"}, threads, raw);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(r.out == oneRaw.out);
      r = run({"process", "cut.y4m", "-"}, threads);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, oneCut.err);
      EXPECT_TRUE(r.out == oneCut.out) << "standard output does not hold exactly the whole frames";
      r = run({"process", "cut.y4m", "cut-out.y4m"}, threads);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_FALSE(fs::exists(dir_ / "cut-out.y4m"));
    }
  }
}

TEST_F(ModuleTest, CpuReportNamesEveryFeatureAndTheKernel) {
  const ToolResult r = Run({"cpu"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* name : {"vendor:", "vendor class:", "CPUF_MMX ", "CPUF_SSE2", "CPUF_3DNOWEXT", "CPUF_AMD_K7",
                           "kernel: "}) {
    EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
  }
}

TEST_F(ModuleTest, RegisterAndUnregisterChangeTheStore) {
  const std::string clsid = Lower("{3D6A9C41-72B8-4E05-9A1C-5F0E8B27D613}");
  ToolResult r = Run({"register"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("DllRegisterServer: S_OK"), std::string::npos) << r.out;
  r = Run({"registry", "export"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(Lower(r.out).find(clsid), std::string::npos) << r.out;

  r = Run({"unregister"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run({"registry", "export"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lower(r.out).find("clsid\\" + clsid), std::string::npos) << r.out;
}

}  // namespace
}  // namespace fx::host
