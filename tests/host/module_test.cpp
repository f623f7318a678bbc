// The tonavex executable driving the real module, end to end: every byte it writes is compared
// with the project's own row kernels on the same input and parameters.
#include <gtest/gtest.h>
#include <png.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>

#include "kernels/row_kernels.h"
#include "kernels/tone_curve.h"
#include "io/frame_io.h"
#include "io/pictures.h"
#include "machine/machine_support.h"
#include "run_tool.h"

namespace fx::host {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunTool;
using testing::ToolResult;
using testing::WriteFile;

using RowFn = void (*)(const uint8_t*, uint8_t*, uint32_t, const effect::ToneCurve&);

// The three values a run is given or reads from its store. Intensity and variation shape the tone
// curve, while scale is the percentage of each row, counted from the right edge, that goes through
// the row kernel.
struct Params {
  int32_t intensity;
  int32_t variation;
  int32_t scale;
};

// Iterating as unsigned char matters: passing a negative char to std::tolower is undefined, and
// the bytes may lie above 127.
std::string Lower(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += static_cast<char>(std::tolower(c));
  return out;
}

// The generator is seeded by the caller, so the same length and seed reproduce the same bytes and
// a failing comparison can be repeated. The low eight bits of each 32-bit draw become one byte.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& b : out) b = static_cast<char>(rng());
  return out;
}

// What the effect must make of packed frames: the left part of every row unchanged, the rest
// through the row kernel, the bytes after the picture's pixel pairs unchanged.
std::string Expected(const std::string& frames, const PictureLayout& layout, const Params& p, RowFn row) {
  // One curve serves all rows and frames of the call, because the parameters do not change within
  // a run.
  effect::ToneCurve curve;
  effect::UpdateToneCurve(curve, p.intensity, p.variation);
  // An odd width reaches the effect with its padding pixel.
  const auto width = static_cast<int32_t>(layout.PackedWidth());
  // Integer division rounds down the number of processed pixels. Width 34 at scale 60 gives 2040 /
  // 100 = 20.
  const int32_t kept = p.scale * width / 100;
  // The unprocessed pixels times 16 bits, shifted by 3, are a byte count, which is then rounded
  // down to a multiple of 8, that is 4 pixels. Width 34 with 20 kept leaves 14 pixels, 28 bytes,
  // rounded to 24. Rounding down means slightly more than the scale asks for is processed, and the
  // boundary never splits a YUY2 pixel pair.
  const uint32_t skip = (static_cast<uint32_t>((width - kept) * 16) >> 3) & ~7u;
  // What remains of the pixel bytes after the skipped part, without row padding: 68 - 24 = 44 in
  // the example above. At scale 0 a width of 66 gives a skip of 128 out of 132 bytes, so the last
  // two pixels still go through the kernel.
  const uint32_t processed = 2 * layout.PackedWidth() - skip;
  // Starting from a full copy leaves the skipped left part and the row padding as they were, since
  // the loop writes just the processed bytes.
  std::string out = frames;
  // Rows are walked by stride across the whole string, without regard to frame borders. That holds
  // for concatenated frames because the rows follow each other at the same distance. A remainder
  // shorter than one stride is left unchanged.
  for (size_t at = 0; at + layout.stride <= out.size(); at += layout.stride) {
    const auto* src = reinterpret_cast<const uint8_t*>(frames.data() + at);
    auto* dst = reinterpret_cast<uint8_t*>(out.data() + at);
    row(src + skip, dst + skip, processed, curve);
  }
  return out;
}

// Fixture that gives each test its own working folder, with input, output and the settings store
// inside it, and a separate folder for the tool's temporary files. Tests can therefore check what
// a run leaves behind in either place.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the real
    // folder name can be read from the pattern only after the call.
    std::string pattern = (fs::temp_directory_path() / "tonavex-module-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The temporary folder sits beside dir_ and not inside it, so Files() does not list it and a
    // test can check it for emptiness by itself.
    tmp_ = dir_.string() + ".tmp";
    fs::create_directory(tmp_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all(tmp_);
  }

  // The tool's temporary files (TMPDIR) go to tmp_.
  ToolResult Run(std::vector<std::string> args, const std::string& stdinPath = "",
                 const std::optional<std::string>& pipeInput = {}) {
    // The store path lies in the test's own folder, so settings saved by one test cannot reach
    // another. The folder is not created here, and tests that need an existing store make it
    // themselves.
    args.insert(args.end(), {"--module", TONAVEX_MODULE, "--registry", (dir_ / "registry").string()});
    return RunTool(TONAVEX_EXE, args, {{"TONAVEX_KERNEL", ""}, {"TMPDIR", tmp_.string()}}, dir_, stdinPath,
                   pipeInput);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to be comparable with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The processor's own kernel choice, as the probe reports it.
  RowFn AutoKernel() {
    // This costs an extra run of the tool. The check after it is an EXPECT because an ASSERT
    // returns without a value and does not compile in a function that returns one.
    const ToolResult r = Run({"cpu"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.find("kernel: mmx") != std::string::npos ? effect::ToneChromaRow_C : effect::LumaMapRow_C;
  }
  fs::path dir_;
  fs::path tmp_;
};

// One choice of --kernel together with the reference it is compared with. For "auto" the scalar
// flag is not decisive, as the test asks AutoKernel() instead.
struct KernelCase {
  std::string option;  // --kernel value
  bool scalar;         // the scalar kernel: luma through the map, chroma unchanged
};

// Builds the list for the machine the tests run on: three fixed choices, then one "mmx:<name>"
// entry per variant this processor supports. The number of tests therefore differs between
// machines.
std::vector<KernelCase> KernelCases() {
  std::vector<KernelCase> cases = {{"auto", false}, {"mmx", false}, {"scalar", true}};
  uint32_t count = 0;
  const effect::ToneChromaVariant* variants = effect::ToneChromaVariants(&count);
  for (uint32_t i = 0; i < count; ++i) {
    // A variant whose instructions the processor lacks could not be executed, so it is left out of
    // the list and no test is made for it.
    if (effect::RunsOn(variants[i], fx::machine::MachineSupport())) {
      cases.push_back({std::string("mmx:") + variants[i].name, false});
    }
  }
  return cases;
}

// The parameter pairs a kernel choice with a flag that is true for in-place processing and false
// for separate buffers.
class KernelOutputTest : public ModuleTest,
                         public ::testing::WithParamInterface<std::tuple<KernelCase, bool>> {};

// Raw frames with padded rows, through every kernel choice, in place and between buffers: the
// output is exactly what the kernel makes of the same input with the same parameters.
TEST_P(KernelOutputTest, OutputBytesAreTheKernelsOwn) {
  const auto& [kernel, inPlace] = GetParam();
  // 66 pixels take 132 bytes, so a stride of 140 leaves 8 padding bytes per row. These hold random
  // data too, which reveals a run that changes or clears them.
  const PictureLayout layout{66, 5, 140};
  const std::string input = RandomBytes(static_cast<size_t>(layout.FrameBytes()) * 2, 1234);
  WriteFile(dir_ / "in.yuy2", input);
  // The variants share one reference, ToneChromaRow_C, so each of them has to match the plain C
  // row function byte for byte.
  RowFn row = kernel.scalar ? effect::LumaMapRow_C : effect::ToneChromaRow_C;
  if (kernel.option == "auto") row = AutoKernel();

  // The scales cover the whole row, none of it and uneven splits. Scale 33 of 66 pixels keeps 21,
  // so 45 pixels or 90 bytes are skipped, rounded down to 88, and 44 are processed. Scale 71 keeps
  // 46 and skips exactly 40 bytes.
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
    args.push_back(inPlace ? "--in-place" : "--buffers");
    const ToolResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With --quiet and values inside the range, a successful run must write nothing to standard
    // error.
    EXPECT_EQ(r.err, "");
    const std::string out = ReadFile(dir_ / "out.yuy2");
    // Checking the size first gives a clear message for a short or long output and stops before
    // the comparison of the contents.
    ASSERT_EQ(out.size(), input.size());
    // The comparison is done inside EXPECT_TRUE, so a mismatch prints the short message and not
    // the binary contents of both strings.
    EXPECT_TRUE(out == Expected(input, layout, p, row)) << "output differs from the kernel's bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelOutputTest, ::testing::Combine(::testing::ValuesIn(KernelCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<KernelOutputTest::ParamType>& param) {
                           // Test names may hold just letters, digits and underscores, so
                           // "mmx:sse2" becomes "mmx_sse2". The suffix keeps the two modes of one
                           // kernel apart, as names must be unique within the suite.
                           std::string name = std::get<0>(param.param).option;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name + (std::get<1>(param.param) ? "_InPlace" : "_Buffers");
                         });

// A YUV4MPEG2 stream with an odd width: header and frame headers come through unchanged, and the
// pictures are the kernel's bytes on the packed frames.
TEST_F(ModuleTest, Y4mOutputIsTheKernelsBytesInTheSameStream) {
  // Width 33 is packed as 34 pixels, hence the stride of 68. In the planar stream the luma rows
  // stay 33 bytes wide and the two chroma planes have 17 bytes per row.
  const PictureLayout layout{33, 4, 68};
  const std::string header = "YUV4MPEG2 W33 H4 F30000:1001 It A1:1 C422\n";
  const size_t planarBytes = static_cast<size_t>(Planar422Bytes(layout));
  std::string stream = header;
  std::string packedFrames;
  // The second frame carries a parameter after FRAME, which shows whether frame headers are copied
  // or written anew.
  const std::string frameHeaders[] = {"FRAME", "FRAME Ib", "FRAME"};
  for (int f = 0; f < 3; ++f) {
    const std::string planar = RandomBytes(planarBytes, 50 + f);
    stream += frameHeaders[f] + "\n" + planar;
    std::vector<uint8_t> packed(static_cast<size_t>(layout.FrameBytes()));
    const auto* y = reinterpret_cast<const uint8_t*>(planar.data());
    // The planes follow each other without gaps: 132 bytes of luma, then two chroma planes of 17 ×
    // 4 = 68 bytes, 268 in all.
    PackPlanar422(y, y + 33 * 4, y + 33 * 4 + 17 * 4, layout, packed.data());
    packedFrames.append(packed.begin(), packed.end());
  }
  WriteFile(dir_ / "in.y4m", stream);

  const Params p{25, -10, 60};
  // The split is worked out on the padded width of 34: at scale 60, 24 bytes of each row stay as
  // they are and 44 are processed.
  const std::string expectedPacked = Expected(packedFrames, layout, p, effect::ToneChromaRow_C);
  std::string expected = header;
  for (int f = 0; f < 3; ++f) {
    std::string planar(planarBytes, '\0');
    auto* y = reinterpret_cast<uint8_t*>(planar.data());
    // Unpacking drops the padding pixel again, so the expected planes have the size of the input
    // planes.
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
  // Each way must give the same file. The output buffer sizes are 136, 68 and 170 bytes, and the
  // last one ends in the middle of a row, so a buffer limit that is no multiple of the stride is
  // covered as well.
  const Way ways[] = {{"default", {}},
                      {"buffers", {"--buffers"}},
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
  // With no file operands the tool reads standard input and writes the stream to standard output,
  // so the result is taken from the captured output and not from a file.
  const ToolResult piped = Run(args, (dir_ / "in.y4m").string());
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_TRUE(piped.out == expected);
}

// A header as written in the stream and the layout it has to be recognised as. The C tag alone
// does not decide: 420jpeg with interlace "t" is expected as k420Fields, but with "p" as k420.
struct LayoutCase {
  const char* tag;  // the header's C tag, or "" for none
  Chroma chroma;
  const char* interlace = "p";  // the header's I tag
};

class ChromaLayoutTest : public ModuleTest, public ::testing::WithParamInterface<LayoutCase> {};

// Every 8-bit layout through the real binary: the same header and layout out, the bytes of the
// kernel on the converted frames, and with --disable the input itself. The widest picture is
// converted and processed in several bands of rows, the last one shorter.
TEST_P(ChromaLayoutTest, ComesBackInItsLayoutWithTheKernelsBytes) {
  const LayoutCase& c = GetParam();
  // The sizes are a plain even one, one that is odd in both directions, so that chroma rows and
  // columns are rounded, and a very wide one with an odd height.
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{16, 4}, {5, 3}, {16383, 13}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    const std::string header = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 I" +
                               c.interlace + " A1:1" +
                               (c.tag[0] != '\0' ? std::string(" C") + c.tag : "") + " XCOLORRANGE=LIMITED\n";
    // The stride is filled in afterwards because it depends on the packed width, which the layout
    // itself computes. Twice that width means rows without padding.
    PictureLayout layout{PackedPictureWidth(c.chroma, w), h, 0};
    layout.stride = 2 * layout.PackedWidth();
    const size_t planarBytes = static_cast<size_t>(PlanarFrameBytes(c.chroma, w, h));
    std::string stream = header;
    std::string expected = header;
    // Scale 100 skips nothing, so whole rows are processed. The tool is run without --scale below
    // and has to arrive at the same value with no store present.
    const Params p{35, -12, 100};
    for (int f = 0; f < 2; ++f) {
      // The seed depends on frame and width, so the two frames differ and a swapped or repeated
      // frame would be noticed.
      const std::string planar = RandomBytes(planarBytes, 900 + f * 7 + w);
      stream += "FRAME\n" + planar;
      std::string packed(static_cast<size_t>(layout.FrameBytes()), '\0');
      // The reference takes the same route as the tool: planar to packed 4:2:2, through the
      // kernel, and back to the original layout. The conversions' own effect on the samples is
      // thus part of the expected bytes.
      PackPlanarFrame(c.chroma, w, reinterpret_cast<const uint8_t*>(planar.data()), layout,
                      reinterpret_cast<uint8_t*>(packed.data()));
      const std::string processed = Expected(packed, layout, p, effect::ToneChromaRow_C);
      std::string back(planarBytes, '\0');
      UnpackPlanarFrame(c.chroma, w, reinterpret_cast<const uint8_t*>(processed.data()), layout,
                        reinterpret_cast<uint8_t*>(back.data()));
      expected += "FRAME\n" + back;
    }
    WriteFile(dir_ / "in.y4m", stream);

    // With the effect off the converted frames return without a change, so this checks that
    // packing and unpacking together lose nothing for the layout, whatever the sample values.
    ToolResult r = Run({"process", "in.y4m", "out.y4m", "--disable", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "out.y4m") == stream) << "--disable does not give the input back";

    // This run leaves out -q because the line on standard error that names the recognised layout
    // is checked below.
    r = Run({"process", "in.y4m", "out.y4m", "--kernel", "mmx", "--intensity", "35", "--variation", "-12"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "out.y4m") == expected) << "output differs from the kernel's bytes";
    EXPECT_NE(r.err.find(std::string("YUV4MPEG2 ") + ChromaName(c.chroma)), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChromaLayoutTest,
                         ::testing::Values(LayoutCase{"420jpeg", Chroma::k420}, LayoutCase{"420mpeg2", Chroma::k420},
                                           LayoutCase{"420paldv", Chroma::k420}, LayoutCase{"", Chroma::k420},
                                           LayoutCase{"422", Chroma::k422}, LayoutCase{"444", Chroma::k444},
                                           LayoutCase{"411", Chroma::k411},
                                           LayoutCase{"mono", Chroma::kMono},
                                           LayoutCase{"420jpeg", Chroma::k420Fields, "t"},
                                           LayoutCase{"", Chroma::k420Fields, "b"},
                                           LayoutCase{"420mpeg2", Chroma::k420, "m"},
                                           LayoutCase{"422", Chroma::k422, "t"}),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                           // The interlace letter is part of the name because some C tags occur
                           // more than once, such as 422 with "p" and with "t", which become
                           // "C422_Ip" and "C422_It".
                           return (param.param.tag[0] != '\0' ? std::string("C") + param.param.tag
                                                              : std::string("NoCTag")) +
                                  "_I" + param.param.interlace;
                         });

// In place, a frame goes through the effect in bands of rows; an interlaced 4:2:0 band holds
// whole field pairs of chroma rows, so the bands give the bytes of the whole frame between
// buffers. 1366 × 144: bands of 70 rows if they were cut on pairs of rows only.
TEST_F(ModuleTest, InterlacedBandsGiveTheBytesOfTheWholeFrame) {
  // In interlaced 4:2:0 a pair of chroma rows, one per field, belongs to four picture rows. A band
  // of 70 rows would end in the middle of such a group, as 70 is no multiple of 4, whereas the
  // height of 144 is.
  const uint32_t w = 1366;
  const uint32_t h = 144;
  const std::string header = "YUV4MPEG2 W1366 H144 F25:1 It A1:1 C420jpeg\n";
  std::string stream = header;
  for (int f = 0; f < 2; ++f) {
    stream += "FRAME\n" + RandomBytes(static_cast<size_t>(PlanarFrameBytes(Chroma::k420Fields, w, h)), 40 + f);
  }
  WriteFile(dir_ / "in.y4m", stream);
  // No mode is given here, so this run takes the tool's default way, and the second run asks for
  // separate buffers. Neither is compared with the row kernels, just with the other.
  ToolResult r = Run({"process", "in.y4m", "bands.y4m", "--intensity", "30", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run({"process", "in.y4m", "whole.y4m", "--intensity", "30", "--buffers", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(dir_ / "bands.y4m") == ReadFile(dir_ / "whole.y4m"));
  // A check of the band conversion alone: with the effect off, cutting and rejoining the bands
  // must restore the input exactly.
  r = Run({"process", "in.y4m", "off.y4m", "--disable", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFile(dir_ / "off.y4m") == stream);
}

// An odd width is padded by repeating its last pixel, processed whole and cropped again: a width 5
// clip gives what the width 6 clip with the last pixel repeated gives, less that pixel.
TEST_F(ModuleTest, OddWidthIsProcessedLikeTheSameClipWithItsLastPixelRepeated) {
  const uint32_t h = 2;
  // Both clips use the same chroma planes, since widths 5 and 6 both have 3 chroma samples per row
  // in 4:2:2.
  const std::string y5 = RandomBytes(5 * h, 61);
  const std::string u = RandomBytes(3 * h, 62);
  const std::string v = RandomBytes(3 * h, 63);
  std::string y6;
  // Takes the five pixels of a row and appends the fifth once more, which is the padding the tool
  // is expected to add for the narrower clip.
  for (uint32_t r = 0; r < h; ++r) y6 += y5.substr(r * 5, 5) + y5.substr(r * 5 + 4, 1);
  WriteFile(dir_ / "w5.y4m", "YUV4MPEG2 W5 H2 F25:1 C422\nFRAME\n" + y5 + u + v);
  WriteFile(dir_ / "w6.y4m", "YUV4MPEG2 W6 H2 F25:1 C422\nFRAME\n" + y6 + u + v);
  for (const std::vector<std::string>& way : {std::vector<std::string>{"--buffers"}, {"--in-place"}}) {
    SCOPED_TRACE(way[0]);
    std::string out[2];
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> args = {"process", i == 0 ? "w5.y4m" : "w6.y4m", "out.y4m", "--kernel", "mmx",
                                       "--intensity", "40", "-q"};
      args.insert(args.end(), way.begin(), way.end());
      const ToolResult r = Run(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::string bytes = ReadFile(dir_ / "out.y4m");
      // The stream headers differ in their width, so the comparison starts after the first frame
      // header, which is 6 bytes long.
      out[i] = bytes.substr(bytes.find("FRAME\n") + 6);
    }
    std::string cropped;
    // Removes the sixth pixel of each luma row. The luma plane of the wide clip is 12 bytes and
    // that of the narrow one 10, which is why the chroma starts at different offsets below.
    for (uint32_t r = 0; r < h; ++r) cropped += out[1].substr(r * 6, 5);
    EXPECT_EQ(out[0].substr(0, 5 * h), cropped) << "luma";
    EXPECT_EQ(out[0].substr(5 * h), out[1].substr(6 * h)) << "chroma";
  }
}

// Shows that --disable wins over any tone parameters given with it, for both file formats and both
// ways of processing.
TEST_F(ModuleTest, DisabledEffectRoundTripsBothFormatsUnchanged) {
  // A 6x2 picture in 4:2:2 has 12 luma and 2 × 6 chroma bytes, 24 together. The second frame
  // header has a parameter that must come back too.
  const std::string y4m = "YUV4MPEG2 W6 H2 F25:1 C422\nFRAME\n" + RandomBytes(24, 1) + "FRAME XA=1\n" + RandomBytes(24, 2);
  // Three frames of 6 × 2 pixels at two bytes each, 72 bytes with no row padding.
  const std::string raw = RandomBytes(6 * 2 * 2 * 3, 3);
  WriteFile(dir_ / "in.y4m", y4m);
  WriteFile(dir_ / "in.raw", raw);
  struct Case {
    std::vector<std::string> args;
    // Points to the string that was written as input, which is also the expected output.
    const std::string* input;
    const char* output;
  };
  const Case cases[] = {
      {{"process", "in.y4m", "out.y4m", "--disable", "--intensity", "60"}, &y4m, "out.y4m"},
      {{"process", "in.y4m", "out.y4m", "--disable", "--intensity", "60", "--buffers"}, &y4m, "out.y4m"},
      {{"process", "in.y4m", "out.y4m", "--disable", "--intensity", "60", "--in-place"}, &y4m, "out.y4m"},
      {{"process", "in.raw", "out.raw", "--size", "6x2", "--disable", "--variation", "-50"}, &raw, "out.raw"},
      {{"process", "in.raw", "out.raw", "--size", "6x2", "--disable", "--buffers"}, &raw, "out.raw"},
      {{"process", "in.raw", "out.raw", "--size", "6x2", "--format", "yuy2", "--disable", "--in-place"}, &raw,
       "out.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / c.output) == *c.input);
    // These runs are not quiet, so a summary line is expected on standard error even though the
    // effect changes nothing.
    EXPECT_NE(r.err.find("tonavex: "), std::string::npos) << "no summary line";
  }
}

// Values beyond the documented range are not clamped: the output must equal the curve made from
// 100 and -65 themselves. Both warnings have to appear although -q is given.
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

// Every file of the settings store folder and its bytes.
std::map<std::string, std::string> StoreFiles(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // A missing folder gives an empty map, so a store that does not exist compares equal to a case
  // with no files. It also means the comparison cannot tell a missing folder from an empty one.
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadFile(e.path());
  return files;
}

// Intensity and Variation are stored with 64 added, Scale as it is. The values read as 0x50 = 80,
// 0x45 = 69 - 64 = 5 and 0x39 = 57 - 64 = -7, which is what the "user values" case expects.
constexpr char kUserHive[] =
    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Norvale\\Mira5\\Tonavex]\r\n"
    "\"Scale\"=dword:00000050\r\n\"Intensity\"=dword:00000045\r\n\"Variation\"=dword:00000039\r\n\r\n";
// Intensity 0x4e is 78, so 78 - 64 = 14. Scale and Variation are absent, and the case using this
// hive expects their defaults of 100 and 0.
constexpr char kMachineHive[] =
    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Mira5\\Tonavex]\r\n"
    "\"Merit\"=dword:00000007\r\n\"Intensity\"=dword:0000004e\r\n\r\n";

// process starts from the stored settings and leaves the store byte for byte as it was; --save
// keeps the run's parameters; settings reset removes them again.
TEST_F(ModuleTest, ProcessLeavesTheStoreAloneUnlessSaveIsGiven) {
  const PictureLayout layout{20, 3, 40};
  const std::string input = RandomBytes(static_cast<size_t>(layout.FrameBytes()) * 2, 77);
  WriteFile(dir_ / "in.raw", input);
  const fs::path store = dir_ / "registry";
  const std::vector<std::string> base = {"process", "in.raw", "out.raw", "--size", "20x3", "--kernel", "mmx"};
  // Works on a copy of the base arguments, so the options of one run do not pile up in the next.
  auto withArgs = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // the store before the run
    Params stored;                             // what the effect starts from
  };
  const Case cases[] = {
      {"no store yet", {}, {0, 0, 100}},
      {"user values", {{"HKEY_CURRENT_USER.reg", kUserHive}}, {5, -7, 80}},
      {"machine values only", {{"HKEY_LOCAL_MACHINE.reg", kMachineHive}}, {14, 0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The preceding case ended with saved and reset settings, so the store is removed and rebuilt
    // before each case.
    fs::remove_all(store);
    if (!c.files.empty()) fs::create_directories(store);
    for (const auto& [name, bytes] : c.files) WriteFile(store / name, bytes);

    ToolResult r = Run(base);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "out.raw") == Expected(input, layout, c.stored, effect::ToneChromaRow_C));
    EXPECT_NE(r.err.find("Intensity " + std::to_string(c.stored.intensity) + ", Variation " +
                         std::to_string(c.stored.variation) + ", Scale " + std::to_string(c.stored.scale) +
                         ", kernel mmx"),
              std::string::npos)
        << r.err;
    // Variation is left out on purpose: it has to come from the store while the two given values
    // replace theirs. At scale 90 a width of 20 keeps 18 pixels, and the 4 bytes left over round
    // down to a skip of 0, so the whole row is processed.
    r = Run(withArgs({"--intensity", "30", "--scale", "90", "--in-place"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "out.raw") ==
                Expected(input, layout, {30, c.stored.variation, 90}, effect::ToneChromaRow_C));
    // Checked after both runs, the plain one and the one with overriding parameters, and before
    // the first run with --save, which is meant to change the files.
    EXPECT_EQ(StoreFiles(store), c.files);

    r = Run(withArgs({"--intensity", "-9", "--variation", "12", "--scale", "70", "--save"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("parameters saved"), std::string::npos) << r.err;
    r = Run({"settings", "--all"});
    // The listing shows the value and its stored form side by side: 70 is stored as it is, -9 as
    // 55 and 12 as 76.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Scale\s+70\s+\(stored 70\))"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Intensity\s+-9\s+\(stored 55, the value \+ 64\))"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Variation\s+12\s+\(stored 76,)"))) << r.out;
    // No parameters are given, so the output can match only if the saved values are read back from
    // the store.
    r = Run(withArgs({"-q"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "out.raw") == Expected(input, layout, {-9, 12, 70}, effect::ToneChromaRow_C));

    r = Run({"settings", "reset"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Run({"settings"});
    // After the reset the defaults show up as not stored. Scale and Variation are the two checked,
    // the values that the machine hive of the last case does not hold.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Scale\s+100\s+\(not stored)"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Variation\s+0\s+\(not stored)"))) << r.out;
  }
  // Nothing of the runs' private copies of the store is left behind.
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// A run stopped by a signal in the middle of a stream leaves neither its output nor its private
// copy of the settings store behind.
TEST_F(ModuleTest, ARunStoppedBySignalLeavesNoCopyOfTheStore) {
  // The run is started by hand and not through Run(), because the test has to send it a signal
  // while its input is still open.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string out = (dir_ / "out.y4m").string();
  const std::string registry = (dir_ / "registry").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child has to give up its copy of the write end, or the pipe could not reach its end
    // while the child itself holds it open. The paths passed below are absolute, as the child
    // keeps the test's working directory.
    close(fds[1]);
    dup2(fds[0], 0);
    setenv("TMPDIR", tmp_.c_str(), 1);
    execl(TONAVEX_EXE, TONAVEX_EXE, "process", "-", out.c_str(), "-q", "--module", TONAVEX_MODULE, "--registry",
          registry.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child without running the exit handlers and
    // buffered output it inherited from the test process.
    _exit(127);
  }
  close(fds[0]);
  // More than the reader reads ahead of a header line, so that it has whole frames to work on.
  std::string frames = "YUV4MPEG2 W8 H2 F25:1 C420jpeg\n";
  // Each frame is 6 header bytes and 24 sample bytes, so 400 frames and the stream header make
  // 12031 bytes. That fits into the default pipe buffer on Linux, so one write goes through even
  // before the child reads.
  for (int i = 0; i < 400; ++i) frames += "FRAME\n" + RandomBytes(24, static_cast<uint32_t>(i));
  ASSERT_EQ(write(fds[1], frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
  // The temporary output appears once the effect exists; the run then waits for more input.
  bool started = false;
  // Polls for a name starting with a dot, up to 500 times with 10 ms between tries, about five
  // seconds. A signal sent earlier could hit the run before it has created anything to clean up.
  for (int i = 0; i < 500 && !started; ++i) {
    for (const auto& e : fs::directory_iterator(dir_)) started = started || e.path().filename().string()[0] == '.';
    if (!started) usleep(10000);
  }
  EXPECT_TRUE(started);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The write end stays open until the child has been waited for. Closing it earlier would end the
  // input, and the run could finish in the ordinary way and not by the signal.
  close(fds[1]);
  // The process must really die from SIGINT. Catching the signal, cleaning up and then exiting
  // with a code would not pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_TRUE(fs::is_empty(tmp_));
  // The folder has to be completely empty, so neither the output, nor its temporary file, nor a
  // store folder may remain.
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

// The note concerns a scale that comes from the store. An explicit --scale on the command line
// replaces it, so the third case expects no note although 40 is stored.
TEST_F(ModuleTest, AStoredScaleThatHidesTheEffectIsMentioned) {
  WriteFile(dir_ / "in.raw", RandomBytes(32, 3));
  struct Case {
    std::string scale;
    std::vector<std::string> extra;
    std::string mention;  // empty: no note
  };
  const Case cases[] = {{"0", {}, "the stored Scale is 0, which switches the effect off"},
                        {"40", {}, "the stored Scale is 40: the left 60 % of each row is not processed"},
                        {"40", {"--scale", "100"}, ""},
                        {"100", {}, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE("Scale " + c.scale + (c.extra.empty() ? "" : " with --scale"));
    // Goes through the tool's own settings command, which overwrites the scale left by the case
    // before.
    ASSERT_EQ(Run({"settings", "set", "Scale=" + c.scale}).exitCode, 0);
    std::vector<std::string> args = {"process", "in.raw", "out.raw", "--size", "8x2", "--intensity", "40"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (c.mention.empty()) {
      EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("tonavex settings reset"), std::string::npos) << r.err;
    }
  }
}

// --save against a store that cannot take the values: the run succeeds and says what was lost.
TEST_F(ModuleTest, SaveThatTheStoreRefusesIsAWarningNamingTheStore) {
  WriteFile(dir_ / "in.raw", RandomBytes(32, 4));
  const fs::path store = dir_ / "registry";
  struct Case {
    const char* name;
    // Puts the store into its broken state. It runs after the empty store folder has been made
    // again, so the damage of one case does not carry over.
    std::function<void()> breakStore;
    std::string reason;
  };
  const Case cases[] = {
      {"unparsable hive", [&] { WriteFile(store / "HKEY_CURRENT_USER.reg", "not a registry file\n"); },
       "HKEY_CURRENT_USER.reg cannot be used (line 1:"},
      {"lock file is a folder", [&] { fs::create_directories(store / "registry.lock"); },
       "registry.lock is not a regular file"},
      {"hive is a folder", [&] { fs::create_directories(store / "HKEY_CURRENT_USER.reg"); }, "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store);
    fs::create_directories(store);
    c.breakStore();
    const ToolResult r = Run({"process", "in.raw", "out.raw", "--size", "8x2", "--intensity", "9", "--save", "-q"});
    // The picture output is unaffected by a store that refuses the values, so the exit code stays
    // 0 and the failure shows only as a warning, even with -q.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The warning lists the three values together, although only the intensity was given on the
    // command line.
    EXPECT_NE(r.err.find("warning: the effect could not keep Scale, Intensity, Variation in the settings store " +
                         store.string()),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // A store that takes them: no warning.
  fs::remove_all(store);
  // The counterpart to the cases above: with no store folder at all, --save has to create it
  // without a word on standard error.
  const ToolResult r = Run({"process", "in.raw", "out.raw", "--size", "8x2", "--intensity", "9", "--save", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// The map curve prints is the one process applies with the same kernel: every luma value, under
// any chroma, comes out of process as curve says, also where the fixed-point kernels differ from
// the scalar map.
TEST_F(ModuleTest, CurveShowsTheMapOfTheKernelProcessRuns) {
  // 256 × 3 raw YUY2: each row holds every luma value once, under other chroma.
  std::string raw;
  for (int row = 0; row < 3; ++row) {
    for (int v = 0; v < 256; ++v) {
      // YUY2 alternates luma and chroma bytes. Rows 0 and 2 have constant chroma of 128 and 130,
      // while row 1 runs through 16 to 240 and then starts over, so luma 224 is paired with 240
      // and luma 225 with 16.
      raw += {static_cast<char>(v), static_cast<char>(row == 1 ? 16 + v % 225 : 128 + row)};
    }
  }
  WriteFile(dir_ / "ramp.raw", raw);
  for (const char* kernel : {"auto", "scalar", "mmx:mmx", "mmx:sse2"}) {
    SCOPED_TRACE(kernel);
    const ToolResult r = Run({"process", "ramp.raw", "out.raw", "--size", "256x3", "--kernel", kernel, "--intensity", "30",
             "--variation", "-10", "--scale", "100", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string out = ReadFile(dir_ / "out.raw");
    ASSERT_EQ(out.size(), raw.size());
    std::string fromProcess;
    for (int v = 0; v < 256; ++v) {
      // Byte 2 * v of the first row is the mapped luma of v. The text is built in the form that
      // curve --pairs prints, one "input output" line per value.
      fromProcess += std::to_string(v) + " " + std::to_string(static_cast<uint8_t>(out[2 * v])) + "\n";
      // The same luma in the other two rows must map to the same result, which shows that chroma
      // has no influence on it.
      for (int row = 1; row < 3; ++row) EXPECT_EQ(out[2 * (256 * row + v)], out[2 * v]) << "luma " << v;
    }
    const ToolResult curve = Run({"curve", "--pairs", "--kernel", kernel, "--intensity", "30", "--variation", "-10"});
    ASSERT_EQ(curve.exitCode, 0) << curve.err;
    EXPECT_EQ(curve.out, fromProcess);
  }
}

// The curve command starts from the stored settings and lets options replace them one by one.
// Stored are -12 and 3, so the case with just --intensity -64 is expected to use variation 3.
TEST_F(ModuleTest, CurveIsTheEffectsMapAndLeavesTheSettingsAlone) {
  ToolResult r = Run({"settings", "set", "Intensity=-12", "Variation=3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct Case {
    std::vector<std::string> args;
    Params params;
  };
  const Case cases[] = {{{"curve", "--pairs", "--kernel", "scalar"}, {-12, 3, 100}},
                        {{"curve", "--pairs", "--kernel", "scalar", "--intensity", "30", "--variation", "10"},
                         {30, 10, 100}},
                        {{"curve", "--pairs", "--kernel", "scalar", "--intensity", "-64"}, {-64, 3, 100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    effect::ToneCurve curve;
    effect::UpdateToneCurve(curve, c.params.intensity, c.params.variation);
    std::string expected;
    for (int v = 0; v < 256; ++v) {
      // The expected text comes from MapValue, the scalar map, which is why the cases ask for the
      // scalar kernel.
      expected += std::to_string(v) + " " + std::to_string(effect::MapValue(curve, static_cast<uint8_t>(v))) + "\n";
    }
    EXPECT_EQ(r.out, expected);
  }
  r = Run({"curve", "--intensity", "40", "--svg", "curve.svg"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Intensity 40, Variation 3, kernel "), std::string::npos) << r.out;
  const std::string svg = ReadFile(dir_ / "curve.svg");
  EXPECT_NE(svg.find("class=\"identity\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"curve\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"studio-range\""), std::string::npos);
  // Variation 3: 0.15 + 67 × 0.7 / 128 of 255.
  EXPECT_NE(svg.find("crossing point 131.7"), std::string::npos);

  // The overriding options of the curve runs must not have been written back: -12 is still stored
  // as 52 and 3 as 67.
  r = Run({"settings", "--all"});
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Intensity\s+-12\s+\(stored 52,)"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Variation\s+3\s+\(stored 67,)"))) << r.out;
}

// Returns an image with width and height 0 if the data cannot be decoded, so a caller notices by
// comparing the dimensions.
RgbImage DecodePng(const std::string& png) {
  png_image image;
  // libpng's simplified interface wants the structure zeroed and its version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  RgbImage out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  // The format has to be set between the two calls: the first one fills in the file's own format,
  // and PNG_IMAGE_SIZE as well as the decoding follow what is set here. The result is 3 bytes per
  // pixel with no gaps between rows.
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  return out;
}

// The pixels of `part` equal those of `image` at (x0, y0).
int DifferingPixels(const RgbImage& image, const RgbImage& part, uint32_t x0, uint32_t y0) {
  int differ = 0;
  for (uint32_t y = 0; y < part.height; ++y) {
    for (uint32_t x = 0; x < part.width; ++x) {
      // Widening to size_t before the multiplication keeps the index from being computed in 32
      // bits.
      const uint8_t* a = &image.rgb[((size_t{y0} + y) * image.width + x0 + x) * 3];
      const uint8_t* b = &part.rgb[(size_t{y} * part.width + x) * 3];
      differ += std::memcmp(a, b, 3) == 0 ? 0 : 1;
    }
  }
  return differ;
}

// The original picture of frame `n` (from 1) of a YUV4MPEG2 file, as RGB.
RgbImage OriginalFrame(const std::string& clip, int n, ColourMatrix matrix, bool* ok) {
  MemorySource source(reinterpret_cast<const uint8_t*>(clip.data()), clip.size());
  std::string error;
  // The clip is opened with the project's own reader, so the reference frame passes through the
  // same parsing as a clip given to the tool.
  auto reader = FrameReader::Open(source, {}, &error);
  *ok = reader != nullptr;
  if (!reader) return {};
  std::vector<uint8_t> frame;
  std::string header;
  // Frames can only be read in sequence, so the earlier ones are read and overwritten. The short
  // circuit stops further reads after the first failure, and ok stays false from then on.
  for (int i = 0; i < n; ++i) *ok = *ok && reader->Next(&frame, &header, &error) == FrameReader::Status::kFrame;
  const StreamInfo& info = reader->Info();
  std::vector<uint8_t> planar(static_cast<size_t>(info.ContainerFrameBytes()));
  // The reader delivers packed rows, while the RGB conversion takes planes, so the frame is first
  // brought back to its own layout.
  UnpackPlanarFrame(info.chroma, info.PictureWidth(), frame.data(), info.layout, planar.data());
  return PlanarToRgb(info.chroma, info.PictureWidth(), info.layout.height, planar.data(), matrix);
}

// The before/after picture: the original frame on the left, under its label, the processed one on
// the right; --split gives the effect's own split view; HD pictures use BT.709.
TEST_F(ModuleTest, SnapshotShowsTheOriginalBesideTheProcessedFrame) {
  struct Case {
    const char* name;
    std::string size;
    std::vector<std::string> extra;
    uint32_t width, height;  // of the PNG
    ColourMatrix matrix;
    uint32_t afterX, afterY;  // where the processed picture starts; the original is at (0, strip)
  };
  // Label strips of 11 rows (font scale 1), 22 rows from 720 up (scale 2); dividers of 2 pixels.
  const Case cases[] = {
      {"side by side", "64x36", {}, 130, 47, ColourMatrix::kBt601, 66, 11},
      {"BT.709 asked for", "64x36", {"--matrix", "bt709"}, 130, 47, ColourMatrix::kBt709, 66, 11},
      {"wider than 16:9, stacked", "96x36", {}, 96, 2 * 47 + 2, ColourMatrix::kBt601, 0, 47 + 2 + 11},
      {"HD, BT.709", "1280x720", {}, 2562, 742, ColourMatrix::kBt709, 1282, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult r = Run({"testpattern", "clip.y4m", "--size", c.size, "--frames", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> args = {"snapshot", "clip.y4m", "shot.png", "--intensity", "64", "--frame", "2", "-q"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const RgbImage shot = DecodePng(ReadFile(dir_ / "shot.png"));
    ASSERT_EQ(shot.width, c.width);
    ASSERT_EQ(shot.height, c.height);
    bool ok = false;
    const RgbImage before = OriginalFrame(ReadFile(dir_ / "clip.y4m"), 2, c.matrix, &ok);
    ASSERT_TRUE(ok);
    // Derives the strip height from the expected position. The stacked case has 60 there and takes
    // the 11 rows of the small font like the other small pictures.
    const uint32_t strip = c.afterY == 22 ? 22 : 11;
    EXPECT_EQ(DifferingPixels(shot, before, 0, strip), 0) << "the original is not the frame's own conversion";
    // Two identical pictures would pass the check before this one, so the right or lower one must
    // differ from the original somewhere.
    EXPECT_GT(DifferingPixels(shot, before, c.afterX, c.afterY), 0) << "the processed frame shows no change";
  }

  // --split: the processed frame alone, the original left of the split (Scale 50 unless given),
  // under a strip of 11 rows with a label over each part and a divider of 2 pixels inserted at the
  // split column, which follows the effect's own split of its rows (on 4-pixel steps).
  ToolResult r = Run({"testpattern", "clip.y4m", "--size", "64x36", "--frames", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  bool ok = false;
  // The split snapshots are taken without --frame and compared with frame 1, unlike the runs
  // above, which ask for frame 2.
  const RgbImage original = OriginalFrame(ReadFile(dir_ / "clip.y4m"), 1, ColourMatrix::kBt601, &ok);
  ASSERT_TRUE(ok);
  struct SplitCase {
    std::vector<std::string> extra;
    uint32_t split;  // the first processed column of the frame
  };
  // The columns follow the 8-byte rounding of the effect. Scale 90 of 64 pixels keeps 57, the
  // other 7 are 14 bytes, rounded down to 8, so the split is at pixel 4. Scale 25 keeps 16 and
  // splits at 48. At 100 there is no original part.
  const SplitCase splits[] = {{{}, 32}, {{"--scale", "25"}, 48}, {{"--scale", "90"}, 4}, {{"--scale", "100"}, 0}};
  for (const SplitCase& c : splits) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    std::vector<std::string> args = {"snapshot", "clip.y4m", "split.png", "--split", "--intensity", "64", "-q"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const RgbImage split = DecodePng(ReadFile(dir_ / "split.png"));
    // Without an original part there is nothing to separate, so no divider is inserted and the
    // picture keeps its width of 64.
    const uint32_t divider = c.split > 0 ? 2 : 0;
    ASSERT_EQ(split.width, 64u + divider);
    ASSERT_EQ(split.height, 36u + 11);
    RgbImage left{c.split, 36, {}};
    RgbImage right{64 - c.split, 36, {}};
    for (uint32_t y = 0; y < 36; ++y) {
      const auto row = original.rgb.begin() + static_cast<std::ptrdiff_t>(size_t{y} * 64 * 3);
      // Cuts each row of the original at the split column. Since the divider is inserted and
      // covers no pixels, the right part is found again at c.split + 2 in the snapshot.
      left.rgb.insert(left.rgb.end(), row, row + c.split * 3);
      right.rgb.insert(right.rgb.end(), row + c.split * 3, row + 64 * 3);
    }
    EXPECT_EQ(DifferingPixels(split, left, 0, 11), 0);
    // Every processed column changes somewhere at Intensity 64, the first one too.
    RgbImage firstColumn{1, 36, {}};
    firstColumn.rgb.assign(right.rgb.begin(), right.rgb.begin() + 3);
    for (uint32_t y = 1; y < 36; ++y) {
      const auto at = right.rgb.begin() + static_cast<std::ptrdiff_t>(size_t{y} * right.width * 3);
      firstColumn.rgb.insert(firstColumn.rgb.end(), at, at + 3);
    }
    // Looking at just the first column after the divider pins the split down: if the divider stood
    // too far left, this column would still be original and show no difference.
    EXPECT_GT(DifferingPixels(split, firstColumn, c.split + divider, 11), 0);
    // The divider: white and black dashes from the top.
    if (divider > 0) {
      // Samples the left column of the divider in rows 0 and 2, which are expected to be white and
      // black.
      const uint8_t* top = split.rgb.data() + size_t{c.split} * 3;
      const uint8_t* third = split.rgb.data() + (size_t{2} * split.width + c.split) * 3;
      EXPECT_EQ(top[0], 255);
      EXPECT_EQ(third[0], 0);
    }
    // Both labels are drawn, where a letter fits: white pixels in the strip on either side.
    auto whiteInStrip = [&](uint32_t x0, uint32_t x1) {
      int n = 0;
      for (uint32_t y = 0; y < 11; ++y) {
        for (uint32_t x = x0; x < x1; ++x) n += split.rgb[(size_t{y} * split.width + x) * 3] == 255 ? 1 : 0;
      }
      return n;
    };
    // At a split of 4 or 0 the left part is too narrow for a letter, so its strip is not checked.
    if (c.split >= 8) {
      EXPECT_GT(whiteInStrip(0, c.split), 0);
    }
    EXPECT_GT(whiteInStrip(c.split + divider, split.width), 0);
  }
  // A snapshot leaves the store alone.
  EXPECT_FALSE(fs::exists(dir_ / "registry"));
}

// A stream that breaks off: the whole frames before the break are processed, the break is reported
// with its byte count, a file output is not created, and standard output stops at the failed frame.
TEST_F(ModuleTest, TruncatedLastFrameIsReportedAndNothingPartialIsLeft) {
  const std::string header = "YUV4MPEG2 W8 H2 F25:1 C422\n";
  const std::string frame1 = "FRAME\n" + RandomBytes(32, 5);
  const std::string frame2 = "FRAME\n" + RandomBytes(32, 6);
  WriteFile(dir_ / "whole.y4m", header + frame1 + frame2);
  WriteFile(dir_ / "cut.y4m", header + frame1 + frame2 + "FRAME\n" + RandomBytes(20, 7));
  // In sorted order, as Files() returns them. Comparing the full list also reveals a leftover
  // temporary file or a store folder.
  const std::vector<std::string> files = {"cut.y4m", "whole.y4m"};

  ToolResult r = Run({"process", "cut.y4m", "out.y4m", "--intensity", "30"});
  EXPECT_EQ(r.exitCode, 1);
  // An 8x2 frame in 4:2:2 has 16 + 8 + 8 = 32 bytes, of which the third one has just 20.
  EXPECT_NE(r.err.find("truncated last frame: frame 3 has 20 of 32 bytes (2 whole frames before it)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Files(), files);

  // With one file operand the stream goes to standard output. What was written before the break
  // cannot be taken back, so it is compared with the output for the intact clip of two frames.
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
  // The frame headers vary by position, so frames written out of order would show in the headers
  // as well as in the samples.
  for (uint32_t f = 0; f < 13; ++f) y4m += (f % 4 == 1 ? "FRAME Ixyz\n" : "FRAME\n") + RandomBytes(planarBytes, 40 + f);
  WriteFile(dir_ / "in.y4m", y4m);
  // The additional frame is broken off halfway, after 13 whole ones.
  WriteFile(dir_ / "cut.y4m", y4m + "FRAME\n" + RandomBytes(planarBytes / 2, 99));
  const std::string raw = RandomBytes(static_cast<size_t>(layout.FrameBytes()) * 11, 77);

  for (const bool inPlace : {false, true}) {
    std::vector<std::string> mode = {"--intensity", "37", "--variation", "-12", "--quiet",
                                     inPlace ? "--in-place" : "--buffers"};
    // Options shared by the runs are appended here, so runs that are compared differ in their
    // thread count and in where the output goes.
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
    // Input and output have the same size because the samples stay 8-bit 4:2:2. This keeps the
    // later comparisons from passing on two equally short outputs.
    ASSERT_EQ(oneY4m.out.size(), y4m.size());
    ASSERT_EQ(oneRaw.out.size(), raw.size());
    ASSERT_EQ(oneCut.exitCode, 1);
    // Neither 13 nor 11 frames divide evenly among 2, 3 or 8 threads, and 20 is more than there
    // are frames, so some effect objects may get no work.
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
      // The message has to be identical too, including the frame number and count, whichever
      // thread was busy when the stream ended.
      EXPECT_EQ(r.err, oneCut.err);
      EXPECT_TRUE(r.out == oneCut.out) << "standard output does not hold exactly the whole frames";
      r = run({"process", "cut.y4m", "cut-out.y4m"}, threads);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_FALSE(fs::exists(dir_ / "cut-out.y4m"));
    }
  }
}

// Checks the names alone and not whether a feature is present, since that depends on the
// processor. The space after CPUF_MMX requires the complete name, where a longer one with the same
// beginning would otherwise match.
TEST_F(ModuleTest, CpuReportNamesEveryFeatureAndTheKernel) {
  const ToolResult r = Run({"cpu"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* name : {"vendor:", "vendor class:", "CPUF_MMX ", "CPUF_SSE2", "CPUF_3DNOWEXT", "CPUF_AMD_K7",
                           "kernel: "}) {
    EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
  }
}

TEST_F(ModuleTest, RegisterAndUnregisterChangeTheStore) {
  // Both sides are brought to lower case before searching, so the check does not depend on how the
  // export writes the hexadecimal digits.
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
  // Looks for the identifier directly under a clsid key, which is narrower than the search after
  // registering: a mention elsewhere in the export does not count as a failure.
  EXPECT_EQ(Lower(r.out).find("clsid\\" + clsid), std::string::npos) << r.out;
}

}  // namespace
}  // namespace fx::host
