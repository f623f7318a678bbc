// The tonavex element in GStreamer harnesses and pipelines, against the module's own output: the
// bytes the host library gives for the same frame and parameters through ProcessInput and
// ProcessOutput, as the tonavex command processes it.
#include "host/chroma_convert.h"
#include "host/effect_host.h"

#include <gst/check/gstharness.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gsttonavex.h"

namespace {

namespace fs = std::filesystem;
using fx::host::Effect;
using fx::host::PictureLayout;

using Bytes = std::vector<uint8_t>;

// Checks the frames the element puts out against those a directly driven effect gives for the same
// bytes and values. Pattern makes the picture, MakeBuffer wraps it with timestamps and, where
// needed, a row layout, a harness pushes it through the element, and Reference computes the
// expected bytes. Later tests run whole pipelines and separate commands instead. The tests share
// settings through a registry folder made anew by SetUp, whose path has to be in the environment
// before the module is loaded.
struct Params {
  int intensity = 0;
  int variation = 0;
  int scale = 100;
  bool enabled = true;
};

// Bytes that reach every value, different for every frame.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes bytes(n);
  // An xorshift state of 0 would stay 0 for good, so 1 is added: seed 0 starts from 1, seed 1 from
  // 2654435762.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// The module driven straight through the host library, with parameters set for each frame; the
// stored settings are put back when it goes.
class Reference {
 public:
  Reference() : module_(TONAVEX_MODULE), effect_(std::make_unique<Effect>(module_)), stored_(effect_->Current()) {}
  // The destructor body runs while effect_ and module_ still exist, which Restore needs.
  ~Reference() { effect_->Restore(stored_); }

  // The frame of `layout` as the command processes it: an odd width padded by repeating the last
  // pixel into the padding pixel of each row.
  Bytes Process(const PictureLayout& layout, const Bytes& frame, const Params& p) {
    fx::host::EffectParams params;
    params.intensity = p.intensity;
    params.variation = p.variation;
    params.scale = p.scale;
    std::vector<std::string> warnings;
    effect_->Apply(params, &warnings);
    effect_->SetEnabled(p.enabled);
    PictureLayout padded = layout;
    padded.width = layout.PackedWidth();
    effect_->Negotiate(padded, 25, 1);
    Bytes in = frame;
    if ((layout.width & 1u) != 0) {
      for (uint32_t r = 0; r < layout.height; ++r) in[r * layout.stride + 2 * layout.width] = in[r * layout.stride + 2 * layout.width - 2];
    }
    Bytes out;
    effect_->ProcessFrame(fx::host::Streaming::kBuffers, 0, &in, &out);
    return out;
  }

  // A picture in any format as the element processes it: packed as the command packs it, processed,
  // unpacked again.
  void ProcessPicture(const fx::host::PictureMemory& in, const fx::host::PictureMemory& out, const Params& p) {
    PictureLayout layout{fx::host::PackedPictureWidth(in.format, in.width), in.height, 0};
    layout.stride = 2 * layout.PackedWidth();
    Bytes packed(layout.FrameBytes());
    fx::host::PackRows(in, layout, packed.data(), 0, in.height);
    const Bytes processed = Process(layout, packed, p);
    fx::host::UnpackRows(processed.data(), layout, out, 0, in.height);
  }

 private:
  // The order of these members matters: effect_ is made from module_ and stored_ is read from
  // effect_ before any frame changes the settings. Destruction runs backwards, so the effect goes
  // before its module.
  fx::host::Module module_;
  std::unique_ptr<Effect> effect_;
  fx::host::ParamValues stored_;
};

// Caps carry no stride, so a layout with wider rows depends on the video meta that MakeBuffer
// adds.
std::string Caps(const PictureLayout& layout, const char* format = "YUY2") {
  return "video/x-raw,format=" + std::string(format) + ",width=" + std::to_string(layout.width) +
         ",height=" + std::to_string(layout.height) + ",framerate=25/1";
}

// A frame buffer; with a video meta when the rows are wider than the caps' default.
GstBuffer* MakeBuffer(const PictureLayout& layout, const Bytes& bytes, GstClockTime pts) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
  gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_YUY2, layout.width, layout.height);
  // GStreamer rounds a YUY2 row up to 4 bytes: width 7 gives 14, rounded to 16, and a layout with
  // stride 16 needs no meta. Width 322 gives 644, so a stride of 704 has to be announced by one.
  if (static_cast<uint32_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) != layout.stride) {
    gsize offset[GST_VIDEO_MAX_PLANES] = {0};
    gint stride[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(layout.stride)};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_YUY2, layout.width,
                                   layout.height, 1, offset, stride);
  }
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
  // The offset is the frame number at 40 ms a frame: a timestamp of 120 ms gives 3.
  GST_BUFFER_OFFSET(buffer) = pts / (GST_SECOND / 25);
  return buffer;
}

Bytes Contents(GstBuffer* buffer) {
  Bytes bytes(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
  return bytes;
}

Bytes ReadFile(const fs::path& path) {
  // A file that cannot be opened gives an empty vector and no error, so a caller that depends on
  // the file has to check for that.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class ElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tonavex-gst-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Before the module is first loaded: it reads the folder once.
    setenv("TONAVEX_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    // Presets are kept in the user's data folder.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    gst_init(nullptr, nullptr);
    static const bool registered = gst_tonavex_register(nullptr) != FALSE;
    ASSERT_TRUE(registered);
  }
  void TearDown() override {
    if (harness_ != nullptr) gst_harness_teardown(harness_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static GstElement* NewElement(const char* module = TONAVEX_MODULE) {
    GstElement* element = gst_element_factory_make("tonavex", nullptr);
    g_object_set(element, "module", module, nullptr);
    return element;
  }

  // A playing harness around a new element with these caps.
  GstHarness* Harness(const PictureLayout& layout, GstElement* element = NewElement()) {
    // The member holds one harness, so an earlier one must be torn down before this is called
    // again.
    harness_ = gst_harness_new_with_element(element, "sink", "src");
    // The harness keeps its own reference; dropping the caller's makes the element end with the
    // harness.
    gst_object_unref(element);
    gst_harness_set_src_caps_str(harness_, Caps(layout).c_str());
    return harness_;
  }

  // Empty when nothing has been stored yet, since ReadFile gives no bytes for a missing file.
  Bytes StoreFile() const { return ReadFile(dir_ / "registry" / "HKEY_CURRENT_USER.reg"); }

  fs::path dir_;
  GstHarness* harness_ = nullptr;
};

struct LayoutCase {
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // bytes per row; more than the caps' default comes with a video meta
};

class SameBytesTest : public ElementTest, public ::testing::WithParamInterface<LayoutCase> {};

// The picture bytes of each row of a YUY2 frame (the padding pixel of an odd width included).
Bytes PictureRows(const Bytes& frame, uint32_t stride, uint32_t width, uint32_t height) {
  const uint32_t rowBytes = 4 * ((width + 1) / 2);
  Bytes rows;
  for (uint32_t r = 0; r < height; ++r) {
    rows.insert(rows.end(), frame.begin() + r * stride, frame.begin() + r * stride + rowBytes);
  }
  return rows;
}

// Writable buffers go through IMediaObjectInPlace::Process, buffers the element may not write to
// through ProcessInput and ProcessOutput into a buffer of the element's pool in the caps' own
// layout; both give the module's bytes for the picture as the command pads it, and keep the
// timestamps; in place the padding of every row stays.
TEST_P(SameBytesTest, InPlaceAndFromReadOnlyInput) {
  const PictureLayout layout{GetParam().width, GetParam().height, GetParam().stride};
  const Params params{30, -10, 70, true};
  GstElement* element = NewElement();
  g_object_set(element, "intensity", params.intensity, "variation", params.variation, "scale", params.scale, nullptr);
  GstHarness* h = Harness(layout, element);
  Reference reference;
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_YUY2, layout.width, layout.height);
  const auto defaultStride = static_cast<uint32_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
  for (int readOnly = 0; readOnly < 2; ++readOnly) {
    SCOPED_TRACE(readOnly ? "read-only input" : "writable input");
    for (uint32_t i = 0; i < 3; ++i) {
      const Bytes frame = Pattern(layout.FrameBytes(), i + 10 * readOnly);
      const GstClockTime pts = (i + 3 * readOnly) * GST_SECOND / 25;
      GstBuffer* input = MakeBuffer(layout, frame, pts);
      const GstBuffer* pushed = input;
      GstBuffer* kept = readOnly ? gst_buffer_ref(input) : nullptr;
      ASSERT_EQ(gst_harness_push(h, input), GST_FLOW_OK);
      GstBuffer* output = gst_harness_pull(h);
      ASSERT_NE(output, nullptr);
      EXPECT_EQ(output == pushed, readOnly == 0) << "in place exactly when the input is writable";
      const Bytes expected = reference.Process(layout, frame, params);
      const Bytes got = Contents(output);
      const uint32_t stride = readOnly ? defaultStride : layout.stride;
      ASSERT_EQ(got.size(), readOnly ? GST_VIDEO_INFO_SIZE(&info) : layout.FrameBytes());
      EXPECT_EQ(PictureRows(got, stride, layout.width, layout.height),
                PictureRows(expected, layout.stride, layout.width, layout.height));
      if (!readOnly) {
        for (uint32_t r = 0; r < layout.height; ++r) {
          const uint32_t from = r * layout.stride + 4 * ((layout.width + 1) / 2);
          ASSERT_TRUE(std::equal(got.begin() + from, got.begin() + (r + 1) * layout.stride, frame.begin() + from))
              << "the padding of row " << r;
        }
      }
      EXPECT_EQ(GST_BUFFER_PTS(output), pts);
      EXPECT_EQ(GST_BUFFER_DTS(output), pts);
      EXPECT_EQ(GST_BUFFER_DURATION(output), GST_SECOND / 25);
      if (kept != nullptr) {
        EXPECT_EQ(Contents(kept), frame);
        EXPECT_EQ(gst_buffer_get_video_meta(output), nullptr) << "a pool buffer has the caps' layout";
        gst_buffer_unref(kept);
      }
      gst_buffer_unref(output);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SameBytesTest,
                         ::testing::Values(LayoutCase{320, 240, 640}, LayoutCase{322, 17, 704},
                                           LayoutCase{7, 5, 16}, LayoutCase{3, 1, 8}, LayoutCase{2, 1, 64},
                                           LayoutCase{1920, 1080, 3840}, LayoutCase{1280, 720, 2816}),
                         [](const ::testing::TestParamInfo<LayoutCase>& p) {
                           return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) +
                                  "_stride" + std::to_string(p.param.stride);
                         });

struct FormatCase {
  const char* name;
  GstVideoFormat gst;
  fx::host::PixelFormat format;
};

// The picture of a mapped frame in the host's terms.
fx::host::PictureMemory PictureOf(GstVideoFrame* frame, fx::host::PixelFormat format) {
  fx::host::PictureMemory p;
  p.format = format;
  p.width = static_cast<uint32_t>(GST_VIDEO_FRAME_WIDTH(frame));
  p.height = static_cast<uint32_t>(GST_VIDEO_FRAME_HEIGHT(frame));
  for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(frame); ++i) {
    p.plane[i] = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, i));
    p.stride[i] = static_cast<uint32_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, i));
  }
  return p;
}

class FormatTest : public ElementTest, public ::testing::WithParamInterface<FormatCase> {};

// Every format comes out in the format it came in, processed as the command processes its
// layout, in place and into a pool buffer alike; disabled, every buffer passes as it is, the
// same buffer, without a copy.
TEST_P(FormatTest, ComesOutAsItCameInProcessedAsTheCommandDoes) {
  const FormatCase& f = GetParam();
  const Params params{40, 20, 100, true};
  for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{64, 48}, {37, 9}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    GstVideoInfo info;
    gst_video_info_set_format(&info, f.gst, width, height);
    GstElement* element = NewElement();
    g_object_set(element, "intensity", params.intensity, "variation", params.variation, nullptr);
    harness_ = gst_harness_new_with_element(element, "sink", "src");
    gst_object_unref(element);
    GstCaps* caps = gst_video_info_to_caps(&info);
    gst_harness_set_src_caps(harness_, caps);
    Reference reference;
    for (int round = 0; round < 4; ++round) {
      const bool readOnly = round % 2 == 1;
      const bool enabled = round < 2;
      SCOPED_TRACE(std::string(readOnly ? "read-only" : "writable") + (enabled ? "" : ", disabled"));
      g_object_set(harness_->element, "enabled", enabled, nullptr);
      const Bytes bytes = Pattern(GST_VIDEO_INFO_SIZE(&info), round + width);
      GstBuffer* input = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
      gst_buffer_fill(input, 0, bytes.data(), bytes.size());
      GstBuffer* kept = readOnly ? gst_buffer_ref(input) : nullptr;
      const GstBuffer* pushed = input;
      ASSERT_EQ(gst_harness_push(harness_, input), GST_FLOW_OK);
      GstBuffer* output = gst_harness_pull(harness_);
      ASSERT_NE(output, nullptr);
      EXPECT_EQ(output == pushed, !readOnly || !enabled);
      Bytes expected = bytes;
      if (enabled) {
        GstBuffer* in = gst_buffer_new_wrapped(g_memdup2(bytes.data(), bytes.size()), bytes.size());
        GstBuffer* out = gst_buffer_new_wrapped(g_memdup2(bytes.data(), bytes.size()), bytes.size());
        GstVideoFrame inFrame;
        GstVideoFrame outFrame;
        ASSERT_TRUE(gst_video_frame_map(&inFrame, &info, in, GST_MAP_READ));
        ASSERT_TRUE(gst_video_frame_map(&outFrame, &info, out, GST_MAP_WRITE));
        reference.ProcessPicture(PictureOf(&inFrame, f.format), PictureOf(&outFrame, f.format), params);
        gst_video_frame_unmap(&outFrame);
        gst_video_frame_unmap(&inFrame);
        expected = Contents(out);
        gst_buffer_unref(in);
        gst_buffer_unref(out);
        EXPECT_NE(expected, bytes);
      }
      // Bytes between planes and after rows are no part of the picture.
      GstVideoFrame got;
      GstVideoFrame want;
      GstBuffer* wanted = gst_buffer_new_wrapped(g_memdup2(expected.data(), expected.size()), expected.size());
      ASSERT_TRUE(gst_video_frame_map(&got, &info, output, GST_MAP_READ));
      ASSERT_TRUE(gst_video_frame_map(&want, &info, wanted, GST_MAP_READ));
      for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&got); ++plane) {
        const uint32_t rowBytes = fx::host::PlaneRowBytes(f.format, width, plane);
        for (uint32_t r = 0; r < fx::host::PlaneRows(f.format, height, plane); ++r) {
          const auto* a = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&got, plane)) +
                          r * GST_VIDEO_FRAME_PLANE_STRIDE(&got, plane);
          const auto* b = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&want, plane)) +
                          r * GST_VIDEO_FRAME_PLANE_STRIDE(&want, plane);
          ASSERT_EQ(Bytes(a, a + rowBytes), Bytes(b, b + rowBytes)) << "plane " << plane << " row " << r;
        }
      }
      gst_video_frame_unmap(&want);
      gst_video_frame_unmap(&got);
      gst_buffer_unref(wanted);
      if (kept != nullptr) {
        EXPECT_EQ(Contents(kept), bytes) << "the input is only read";
        gst_buffer_unref(kept);
      }
      gst_buffer_unref(output);
    }
    gst_caps_unref(caps);
    gst_harness_teardown(harness_);
    harness_ = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(FormatCase{"I420", GST_VIDEO_FORMAT_I420, fx::host::PixelFormat::kI420},
                      FormatCase{"YV12", GST_VIDEO_FORMAT_YV12, fx::host::PixelFormat::kYv12},
                      FormatCase{"NV12", GST_VIDEO_FORMAT_NV12, fx::host::PixelFormat::kNv12},
                      FormatCase{"NV21", GST_VIDEO_FORMAT_NV21, fx::host::PixelFormat::kNv21},
                      FormatCase{"Y42B", GST_VIDEO_FORMAT_Y42B, fx::host::PixelFormat::kY42b},
                      FormatCase{"Y444", GST_VIDEO_FORMAT_Y444, fx::host::PixelFormat::kY444},
                      FormatCase{"Y41B", GST_VIDEO_FORMAT_Y41B, fx::host::PixelFormat::kY41b},
                      FormatCase{"YUY2", GST_VIDEO_FORMAT_YUY2, fx::host::PixelFormat::kYuy2},
                      FormatCase{"UYVY", GST_VIDEO_FORMAT_UYVY, fx::host::PixelFormat::kUyvy},
                      FormatCase{"YVYU", GST_VIDEO_FORMAT_YVYU, fx::host::PixelFormat::kYvyu},
                      FormatCase{"GRAY8", GST_VIDEO_FORMAT_GRAY8, fx::host::PixelFormat::kGray8}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

// New caps of any size, larger or smaller, mid-stream and after PLAYING -> READY -> PLAYING.
TEST_F(ElementTest, RenegotiatesToAnySize) {
  const Params params{25, 5, 100, true};
  GstElement* element = NewElement();
  g_object_set(element, "intensity", params.intensity, "variation", params.variation, nullptr);
  GstHarness* h = Harness({64, 48, 128}, element);
  Reference reference;
  const PictureLayout sizes[] = {{64, 48, 128}, {128, 96, 256}, {2, 1, 4}, {2, 2, 4}, {320, 240, 640}, {64, 48, 128}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const PictureLayout& layout : sizes) {
      SCOPED_TRACE(std::to_string(layout.width) + "x" + std::to_string(layout.height) + " pass " +
                   std::to_string(pass));
      gst_harness_set_src_caps_str(h, Caps(layout).c_str());
      const Bytes frame = Pattern(layout.FrameBytes(), layout.width);
      GstBuffer* out = gst_harness_push_and_pull(h, MakeBuffer(layout, frame, 0));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(Contents(out), reference.Process(layout, frame, params));
      gst_buffer_unref(out);
    }
    // The next playlist item: the element goes back to READY and plays again.
    ASSERT_EQ(gst_element_set_state(h->element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    ASSERT_EQ(gst_element_set_state(h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  }
}

// A video meta whose last row is not padded to the stride (the buffer ends after the picture's
// bytes, which gst_video_frame_map accepts) is processed, in place and from a read-only buffer.
TEST_F(ElementTest, ALastRowShorterThanTheStrideIsProcessed) {
  const PictureLayout layout{64, 6, 192};
  const Params params{30, 0, 100, true};
  GstElement* element = NewElement();
  g_object_set(element, "intensity", params.intensity, nullptr);
  GstHarness* h = Harness(layout, element);
  Reference reference;
  const Bytes full = Pattern(layout.FrameBytes(), 4);
  const Bytes expected = reference.Process(layout, full, params);
  const size_t size = layout.stride * (layout.height - 1) + 2 * layout.width;
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    GstBuffer* input = MakeBuffer(layout, full, 0);
    gst_buffer_resize(input, 0, static_cast<gssize>(size));
    GstBuffer* kept = readOnly ? gst_buffer_ref(input) : nullptr;
    ASSERT_EQ(gst_harness_push(h, input), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);
    const Bytes got = Contents(out);
    const uint32_t stride = readOnly ? 2 * layout.width : layout.stride;
    EXPECT_EQ(PictureRows(got, stride, layout.width, layout.height),
              PictureRows(expected, layout.stride, layout.width, layout.height));
    gst_buffer_unref(out);
    if (kept != nullptr) gst_buffer_unref(kept);
  }
}

// Buffers the element may not write to (a tee's branches) are processed into buffers of its own
// pool, which come back for reuse once downstream lets them go.
TEST_F(ElementTest, TheCopyPathReusesItsPoolBuffers) {
  const PictureLayout layout{64, 8, 128};
  GstElement* element = NewElement();
  g_object_set(element, "intensity", 20, nullptr);
  GstHarness* h = Harness(layout, element);
  EXPECT_TRUE(gst_base_transform_is_in_place(GST_BASE_TRANSFORM(h->element)));
  std::vector<const void*> memories;
  for (int i = 0; i < 6; ++i) {
    GstBuffer* input = MakeBuffer(layout, Pattern(layout.FrameBytes(), i), 0);
    GstBuffer* kept = gst_buffer_ref(input);
    ASSERT_EQ(gst_harness_push(h, input), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out->pool, nullptr);
    memories.push_back(gst_buffer_peek_memory(out, 0));
    gst_buffer_unref(out);
    gst_buffer_unref(kept);
  }
  for (const void* memory : memories) EXPECT_EQ(memory, memories[0]) << "one buffer, used again and again";
}

// A parameter set between two buffers applies from the next buffer on.
TEST_F(ElementTest, PropertyChangesTakeEffectAtTheNextBuffer) {
  const PictureLayout layout{64, 8, 128};
  GstHarness* h = Harness(layout);
  Reference reference;
  struct Step {
    const char* property;
    int value;
  };
  // Switching the effect off and on again happens with intensity 40, variation -30 and scale 25 in
  // force, so the step back to enabled shows that these values outlived the pause.
  const Step steps[] = {{"intensity", 40}, {"variation", -30}, {"scale", 25}, {"enabled", 0},
                        {"enabled", 1},    {"intensity", -64}, {"scale", 100}};
  Params params;
  // The three values are set outright, because the element shows the stored settings for
  // properties it was not given.
  g_object_set(h->element, "intensity", params.intensity, "variation", params.variation, "scale", params.scale, nullptr);
  uint32_t seed = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.property) + "=" + std::to_string(step.value));
    // This frame goes through before the change and must still carry the old values; the one after
    // the change must carry the new ones.
    const Bytes before = Pattern(layout.FrameBytes(), seed++);
    GstBuffer* out = gst_harness_push_and_pull(h, MakeBuffer(layout, before, 0));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Contents(out), reference.Process(layout, before, params));
    gst_buffer_unref(out);

    if (std::string(step.property) == "enabled") {
      g_object_set(h->element, "enabled", step.value != 0, nullptr);
      params.enabled = step.value != 0;
    } else {
      g_object_set(h->element, step.property, step.value, nullptr);
      if (std::string(step.property) == "intensity") params.intensity = step.value;
      if (std::string(step.property) == "variation") params.variation = step.value;
      if (std::string(step.property) == "scale") params.scale = step.value;
    }
    const Bytes after = Pattern(layout.FrameBytes(), seed++);
    out = gst_harness_push_and_pull(h, MakeBuffer(layout, after, 0));
    ASSERT_NE(out, nullptr);
    const Bytes expected = reference.Process(layout, after, params);
    EXPECT_EQ(Contents(out), expected);
    // Comparing the reference with its input shows that the module itself passes the frame
    // through, beyond the two sides merely agreeing.
    if (!params.enabled) {
      EXPECT_EQ(expected, after) << "a disabled effect passes frames unchanged";
    }
    gst_buffer_unref(out);
  }
}

// Changes from another thread while buffers flow: every buffer is processed whole with one of the
// values set, never a mixture, and the last value set holds from the next buffer on.
TEST_F(ElementTest, ChangesWhileStreamingApplyBetweenBuffers) {
  const PictureLayout layout{256, 16, 512};
  const Bytes frame = Pattern(layout.FrameBytes(), 9);
  GstElement* element = NewElement();
  g_object_set(element, "intensity", 10, nullptr);
  GstHarness* h = Harness(layout, element);
  Bytes low;
  Bytes high;
  Bytes last;
  {
    Reference reference;
    Params params;
    params.intensity = 10;
    low = reference.Process(layout, frame, params);
    params.intensity = 50;
    high = reference.Process(layout, frame, params);
    params.intensity = 33;
    last = reference.Process(layout, frame, params);
  }
  ASSERT_NE(low, high);
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};  // a buffer did not come through
  std::atomic<int> pushed{0};
  int mixed = 0;
  int seenLow = 0;
  int seenHigh = 0;
  std::thread streaming([&] {
    while (!stop) {
      GstBuffer* out = gst_harness_push_and_pull(h, MakeBuffer(layout, frame, 0));
      if (out == nullptr) {
        ended = true;
        break;
      }
      const Bytes bytes = Contents(out);
      gst_buffer_unref(out);
      if (bytes == low) {
        ++seenLow;
      } else if (bytes == high) {
        ++seenHigh;
      } else {
        ++mixed;
      }
      ++pushed;
    }
  });
  // Each change lands wherever the streaming thread is, and two more buffers pass before the next
  // one: a whole buffer begins after it, so each value has its buffers however the threads are
  // scheduled.
  bool stalled = false;
  for (int i = 0; i < 400 && !ended && !stalled; ++i) {
    g_object_set(h->element, "intensity", i % 2 == 0 ? 50 : 10, nullptr);
    const int target = pushed + 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pushed < target && !ended) {
      if (std::chrono::steady_clock::now() > deadline) {
        stalled = true;
        break;
      }
      std::this_thread::yield();
    }
  }
  stop = true;
  streaming.join();
  ASSERT_FALSE(ended) << "the stream ended after " << pushed << " buffers";
  ASSERT_FALSE(stalled) << "no buffer came through for a minute";
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(seenLow, 0);
  EXPECT_GT(seenHigh, 0);
  g_object_set(h->element, "intensity", 33, nullptr);
  GstBuffer* out = gst_harness_push_and_pull(h, MakeBuffer(layout, frame, 0));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Contents(out), last);
  gst_buffer_unref(out);
}

// A controller animating intensity: every buffer is processed with the value the control binding
// gives for its timestamp.
TEST_F(ElementTest, ControlledIntensityFollowsTheTimeline) {
  const PictureLayout layout{48, 6, 96};
  GstElement* element = NewElement();
  GstControlSource* source = gst_interpolation_control_source_new();
  // Linear interpolation between the points below gives a value for each timestamp: at 125 ms the
  // source is at 0.125, which on the range from -64 to 64 is -48.
  g_object_set(source, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
  auto* timed = GST_TIMED_VALUE_CONTROL_SOURCE(source);
  gst_timed_value_control_source_set(timed, 0, 0.0);              // -64
  gst_timed_value_control_source_set(timed, GST_SECOND, 1.0);     // 64
  gst_timed_value_control_source_set(timed, 2 * GST_SECOND, 0.5);  // 0
  // The binding holds its own reference to the source, and the element takes over the binding.
  // That is why the pointer can still be asked for values below while the harness keeps the
  // element alive.
  GstControlBinding* binding = gst_direct_control_binding_new(GST_OBJECT(element), "intensity", source);
  ASSERT_TRUE(gst_object_add_control_binding(GST_OBJECT(element), binding));
  GstHarness* h = Harness(layout, element);
  Reference reference;
  // Lies outside the range of intensity, so the first buffer counts as a change.
  int previous = 1000;
  int changes = 0;
  // Steps of 125 ms up to and including 2 s make 17 buffers, passing the peak at 1 s and coming
  // down again.
  for (GstClockTime pts = 0; pts <= 2 * GST_SECOND; pts += GST_SECOND / 8) {
    GValue* value = gst_control_binding_get_value(binding, pts);
    ASSERT_NE(value, nullptr);
    const int intensity = g_value_get_int(value);
    // The caller owns the returned GValue: its content is released first, then the allocation.
    g_value_unset(value);
    g_free(value);
    SCOPED_TRACE("at " + std::to_string(pts / GST_MSECOND) + " ms, intensity " + std::to_string(intensity));
    changes += intensity != previous ? 1 : 0;
    previous = intensity;

    const Bytes frame = Pattern(layout.FrameBytes(), static_cast<uint32_t>(pts / GST_MSECOND));
    GstBuffer* out = gst_harness_push_and_pull(h, MakeBuffer(layout, frame, pts));
    ASSERT_NE(out, nullptr);
    Params params;
    params.intensity = intensity;
    EXPECT_EQ(Contents(out), reference.Process(layout, frame, params));
    // The property read back must show the animated value too, not the one from before the
    // controller acted.
    gint shown = 0;
    g_object_get(h->element, "intensity", &shown, nullptr);
    EXPECT_EQ(shown, intensity);
    gst_buffer_unref(out);
  }
  // With a new value at each of the 17 points the count is 17; more than 10 rules out a curve that
  // mostly stood still.
  EXPECT_GT(changes, 10);
  // Drops the reference the test got when it created the source.
  gst_object_unref(source);
}

// The command goes through the shell, which is what makes leading variable assignments and quoted
// pipeline descriptions work. The result is -1 when the shell did not exit normally.
int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The parameters the store holds, as an element that reads them shows them.
Params StoredParams() {
  GstElement* element = gst_element_factory_make("tonavex", nullptr);
  g_object_set(element, "module", TONAVEX_MODULE, "use-stored-settings", TRUE, nullptr);
  EXPECT_EQ(gst_element_set_state(element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  Params p;
  g_object_get(element, "intensity", &p.intensity, "variation", &p.variation, "scale", &p.scale, nullptr);
  gst_element_set_state(element, GST_STATE_NULL);
  gst_object_unref(element);
  return p;
}

// By default the element neither reads nor writes the user's store: its values are the ones
// gst-inspect-1.0 shows, and a change made to the store while it runs stays. use-stored-settings
// takes what was not set from the store at READY; save-settings stores the values at NULL.
TEST_F(ElementTest, TheStoreIsReadAndWrittenOnlyWhenAsked) {
  const std::string set = std::string(TONAVEX_EXE) + " settings set ";
  ASSERT_EQ(RunCommand(set + "Intensity=30 Variation=-7 Scale=60"), 0);
  const PictureLayout layout{32, 4, 64};
  const Bytes frame = Pattern(layout.FrameBytes(), 3);
  struct Case {
    const char* name;
    bool useStored;
    bool save;
    int given;  // intensity set on the element, or -100 for none
    Params shown;   // the properties at PLAYING, which the buffer is processed with
    Params stored;  // the store afterwards (a change of Intensity to 45 was made while playing)
  };
  const Case cases[] = {
      {"default", false, false, -100, {0, 0, 100, true}, {45, -7, 60, true}},
      {"use-stored-settings", true, false, -100, {45, -7, 60, true}, {45, -7, 60, true}},
      {"use-stored-settings, intensity given", true, false, 12, {12, -7, 60, true}, {45, -7, 60, true}},
      {"save-settings", false, true, 50, {50, 0, 100, true}, {50, 0, 100, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunCommand(set + "Intensity=45 Variation=-7 Scale=60"), 0);
    GstElement* element = NewElement();
    g_object_set(element, "use-stored-settings", c.useStored, "save-settings", c.save, nullptr);
    if (c.given != -100) g_object_set(element, "intensity", c.given, nullptr);
    GstHarness* h = Harness(layout, element);
    Params shown;
    g_object_get(h->element, "intensity", &shown.intensity, "variation", &shown.variation, "scale", &shown.scale,
                 nullptr);
    EXPECT_EQ(shown.intensity, c.shown.intensity);
    EXPECT_EQ(shown.variation, c.shown.variation);
    EXPECT_EQ(shown.scale, c.shown.scale);
    GstBuffer* out = gst_harness_push_and_pull(h, MakeBuffer(layout, frame, 0));
    ASSERT_NE(out, nullptr);
    {
      Reference reference;
      EXPECT_EQ(Contents(out), reference.Process(layout, frame, c.shown));
    }
    gst_buffer_unref(out);
    // Another program changes the store meanwhile.
    ASSERT_EQ(RunCommand(set + "Intensity=45"), 0);
    const Bytes during = StoreFile();
    gst_harness_teardown(h);
    harness_ = nullptr;
    if (!c.save) {
      EXPECT_EQ(StoreFile(), during) << "the store is never written";
    }
    const Params stored = StoredParams();
    EXPECT_EQ(stored.intensity, c.stored.intensity);
    EXPECT_EQ(stored.variation, c.stored.variation);
    EXPECT_EQ(stored.scale, c.stored.scale);
  }
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_CLASS(g_type_class_peek(GST_TYPE_TONAVEX)), "intensity");
  EXPECT_EQ(G_PARAM_SPEC_INT(spec)->default_value, 0);
}

// save-settings with a store that cannot take the values warns on the bus, naming the store and
// the reason, when the element goes to READY and again when it fails to store them at NULL.
TEST_F(ElementTest, AnUnusableStoreForSaveSettingsIsReported) {
  const fs::path file = dir_ / "a-file";
  std::ofstream(file) << "not a folder\n";
  GstElement* element = NewElement();
  g_object_set(element, "save-settings", TRUE, "registry", file.c_str(), nullptr);
  GstBus* bus = gst_bus_new();
  gst_element_set_bus(element, bus);
  ASSERT_EQ(gst_element_set_state(element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  gst_element_set_state(element, GST_STATE_NULL);
  int warnings = 0;
  while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
    GError* error = nullptr;
    gst_message_parse_warning(message, &error, nullptr);
    const std::string text = error->message;
    EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    EXPECT_NE(text.find("not a folder"), std::string::npos) << text;
    ++warnings;
    g_error_free(error);
    gst_message_unref(message);
  }
  EXPECT_EQ(warnings, 2);
  gst_element_set_bus(element, nullptr);
  gst_object_unref(bus);
  gst_object_unref(element);
}

// A preset keeps the effect's parameters under a name; preset=NAME sets them.
TEST_F(ElementTest, PresetsKeepAndSetTheParameters) {
  GstElement* element = NewElement();
  g_object_set(element, "intensity", 33, "variation", -5, "scale", 40, "enabled", FALSE, nullptr);
  ASSERT_TRUE(gst_preset_save_preset(GST_PRESET(element), "punchy"));
  gst_object_unref(element);
  element = NewElement();
  g_object_set(element, "preset", "punchy", nullptr);
  Params p;
  gboolean enabled = TRUE;
  g_object_get(element, "intensity", &p.intensity, "variation", &p.variation, "scale", &p.scale, "enabled", &enabled,
               nullptr);
  EXPECT_EQ(p.intensity, 33);
  EXPECT_EQ(p.variation, -5);
  EXPECT_EQ(p.scale, 40);
  EXPECT_FALSE(enabled);
  gchar** names = gst_preset_get_property_names(GST_PRESET(element));
  EXPECT_EQ(g_strv_length(names), 4u) << "the module, the store and the kernel are not kept";
  g_strfreev(names);
  gst_object_unref(element);
}

// Formats the effect cannot carry are refused at negotiation; a buffer smaller than its caps'
// frame is a stream error, not a read outside it.
TEST_F(ElementTest, OtherFormatsAndShortBuffersAreRefused) {
  for (const char* format : {"RGBx", "AYUV", "I420_10LE", "NV16", "v210"}) {
    SCOPED_TRACE(format);
    GstElement* element = NewElement();
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    GstCaps* caps = gst_caps_from_string(Caps({64, 8, 128}, format).c_str());
    EXPECT_FALSE(gst_pad_query_accept_caps(sink, caps));
    gst_caps_unref(caps);
    gst_object_unref(sink);
    gst_object_unref(element);
  }
  const PictureLayout layout{64, 8, 128};
  GstHarness* h = Harness(layout);
  GstBus* bus = gst_bus_new();
  gst_element_set_bus(h->element, bus);
  GstBuffer* shortBuffer = gst_buffer_new_allocate(nullptr, layout.FrameBytes() - 2, nullptr);
  gst_buffer_memset(shortBuffer, 0, 0x80, layout.FrameBytes() - 2);
  EXPECT_EQ(gst_harness_push(h, shortBuffer), GST_FLOW_ERROR);
  GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  EXPECT_NE(message, nullptr) << "a failed buffer is reported on the bus";
  if (message != nullptr) gst_message_unref(message);
  gst_element_set_bus(h->element, nullptr);
  gst_object_unref(bus);
}

// The kernel property reaches the module: each kernel gives the bytes of an effect created with
// that kernel, and the two differ.
TEST_F(ElementTest, KernelPropertyChoosesTheRowKernel) {
  const PictureLayout layout{96, 4, 192};
  const Bytes frame = Pattern(layout.FrameBytes(), 5);
  Params params;
  params.intensity = 40;
  std::vector<Bytes> outputs;
  for (const char* kernel : {"mmx", "scalar"}) {
    SCOPED_TRACE(kernel);
    // The variable steers the effect inside Reference, which is created and destroyed while it is
    // set.
    setenv("TONAVEX_KERNEL", kernel, 1);
    Bytes expected;
    {
      Reference reference;
      expected = reference.Process(layout, frame, params);
    }
    // Cleared before the element exists, so the kernel it uses can come only from its property.
    unsetenv("TONAVEX_KERNEL");
    GstElement* element = NewElement();
    // The value is set from its text, which lets the same string serve the variable and the
    // property.
    gst_util_set_object_arg(G_OBJECT(element), "kernel", kernel);
    g_object_set(element, "intensity", params.intensity, nullptr);
    GstHarness* h = Harness(layout, element);
    GstBuffer* out = gst_harness_push_and_pull(h, MakeBuffer(layout, frame, 0));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Contents(out), expected);
    outputs.push_back(Contents(out));
    gst_buffer_unref(out);
    gst_harness_teardown(h);
    harness_ = nullptr;
  }
  // Without a difference between the kernels, the comparisons above could pass even if the
  // property were ignored.
  EXPECT_NE(outputs[0], outputs[1]);
}

// A module that cannot be loaded, or whose class factory fails, fails the change to READY with an
// error message naming the file and the failure.
TEST_F(ElementTest, UnusableModuleFailsTheChangeToReady) {
  struct Case {
    std::string module;
    std::string says;
  };
  ASSERT_EQ(mkfifo((dir_ / "fifo.so").c_str(), 0600), 0);
  const Case cases[] = {{(dir_ / "missing" / "libtonavex.so").string(), "No such file"},
                        {FAKE_MODULE, "CLASS_E_CLASSNOTAVAILABLE (0x80040111)"},
                        {(dir_ / "fifo.so").string(), "not a regular file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    GstElement* element = NewElement(c.module.c_str());
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(element, bus);
    // A load that hangs (dlopen of a FIFO) cannot be undone in this process: it ends the test.
    auto change = std::async(std::launch::async, [element] { return gst_element_set_state(element, GST_STATE_READY); });
    if (change.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::fprintf(stderr, "the change to READY with %s still waits after 10 s\n", c.module.c_str());
      std::_Exit(1);
    }
    EXPECT_EQ(change.get(), GST_STATE_CHANGE_FAILURE);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    ASSERT_NE(message, nullptr);
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const std::string text = error->message;
    EXPECT_NE(text.find(c.module), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_TRUE(g_error_matches(error, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT));
    g_error_free(error);
    gst_message_unref(message);
    gst_element_set_state(element, GST_STATE_NULL);
    gst_element_set_bus(element, nullptr);
    gst_object_unref(bus);
    gst_object_unref(element);
  }
}

#ifdef FX_SANITIZED
// GLib allocates in its library initialiser, before main, and never frees it. The leak check
// leaves out exactly that allocation: full stacks, so that its origin in the dynamic loader's
// initialisers shows, and one suppression for it.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
#endif

// Pipelines of test pattern, element and sink
class PipelineTest : public ElementTest {
 protected:
  // gst_parse_launch can set an error and still return a pipeline, so the error is recorded as a
  // failure and the pointer is handed on; the caller checks it for null.
  GstElement* Launch(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    return pipeline;
  }
  static void ExpectNoError(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    // Looks at messages already on the bus and does not wait for later ones.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (message != nullptr) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      ADD_FAILURE() << error->message;
      g_error_free(error);
      gst_message_unref(message);
    }
    gst_object_unref(bus);
  }
};

// Up and down through every state many times, and a flushing seek while playing.
TEST_F(PipelineTest, SurvivesStateChangesAndAFlushingSeek) {
  GstElement* pipeline = Launch(
      "videotestsrc pattern=ball ! video/x-raw,format=YUY2,width=160,height=120,framerate=30/1 ! tonavex module=" +
      std::string(TONAVEX_MODULE) + " intensity=20 ! fakesink sync=false name=sink");
  ASSERT_NE(pipeline, nullptr);
  // The jumps from READY to PLAYING and from PLAYING to NULL pass through the states between them
  // in one call. Each round ends in NULL, so the next one starts the pipeline from nothing.
  const GstState targets[] = {GST_STATE_READY, GST_STATE_PAUSED, GST_STATE_PLAYING, GST_STATE_PAUSED,
                              GST_STATE_READY, GST_STATE_PLAYING, GST_STATE_NULL};
  for (int round = 0; round < 25; ++round) {
    for (const GstState target : targets) {
      ASSERT_NE(gst_element_set_state(pipeline, target), GST_STATE_CHANGE_FAILURE) << "round " << round;
      GstState now = GST_STATE_VOID_PENDING;
      // A change to PAUSED or PLAYING may finish later, once the sink has its first buffer, so the
      // test waits up to 5 seconds for it.
      ASSERT_EQ(gst_element_get_state(pipeline, &now, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
      ASSERT_EQ(now, target);
    }
  }
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  for (int seek = 0; seek < 5; ++seek) {
    ASSERT_TRUE(gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        (seek + 1) * GST_SECOND));
    // A flushing seek discards what is in flight and the sink has to get a buffer again, so the
    // pipeline must settle before its position means anything.
    ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    g_usleep(20000);
    gint64 position = 0;
    ASSERT_TRUE(gst_element_query_position(pipeline, GST_FORMAT_TIME, &position));
    EXPECT_GE(position, static_cast<gint64>((seek + 1) * GST_SECOND));
  }
  ExpectNoError(pipeline);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// gst-launch-1.0 with the plugin of the build tree: the element's output file is what tonavex
// process writes for the same frames and parameters, raw YUY2 and YUV4MPEG2 of the native formats.
TEST_F(ElementTest, GstLaunchPipelineEqualsTonavexProcess) {
#ifdef FX_SANITIZED
  constexpr bool kSanitized = true;
#else
  constexpr bool kSanitized = false;
#endif
  if (kSanitized) GTEST_SKIP() << "gst-launch-1.0 cannot load a plugin built with sanitizers";
  const std::string env = "GST_PLUGIN_PATH=" + std::string(PLUGIN_DIR) + " GST_REGISTRY=" +
                          (dir_ / "gst-registry.bin").string() + " ";
  struct Case {
    const char* format;
    const char* size;
    const char* encoder;  // the container, and the command's options for it
    const char* options;
  };
  const Case cases[] = {
      {"YUY2", "width=322,height=180", "", "--size 322x180"},
      // y4menc writes GStreamer's row padding as it is: widths whose planes have none.
      {"I420", "width=328,height=180", "y4menc ! ", ""},
      {"Y42B", "width=328,height=20", "y4menc ! ", ""},
      {"Y444", "width=164,height=9", "y4menc ! ", ""},
      {"Y41B", "width=80,height=11", "y4menc ! ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.size);
    const std::string source = "videotestsrc num-buffers=6 pattern=smpte ! video/x-raw,format=" +
                               std::string(c.format) + "," + c.size + ",framerate=25/1 ! ";
    const fs::path in = dir_ / "in";
    const fs::path element = dir_ / "element";
    const fs::path command = dir_ / "command";
    ASSERT_EQ(RunCommand(env + "gst-launch-1.0 -q " + source + c.encoder + "filesink location=" + in.string()), 0);
    ASSERT_EQ(RunCommand(env + "gst-launch-1.0 -q " + source + "tonavex intensity=25 variation=-12 scale=80 ! " +
                         c.encoder + "filesink location=" + element.string()),
              0);
    ASSERT_EQ(RunCommand(std::string(TONAVEX_EXE) + " process -q --intensity 25 --variation -12 --scale 80 " +
                         c.options + " " + in.string() + " " + command.string()),
              0);
    const Bytes out = ReadFile(element);
    EXPECT_NE(out, ReadFile(in));
    EXPECT_EQ(out, ReadFile(command));
  }
}

// What gst-inspect-1.0 shows of the plugin: its licence and no made-up origin.
TEST_F(ElementTest, GstInspectShowsTheLicence) {
#ifdef FX_SANITIZED
  GTEST_SKIP() << "the plugin scanner cannot load a plugin built with sanitizers";
#endif
  const fs::path text = dir_ / "inspect.txt";
  ASSERT_EQ(RunCommand("GST_PLUGIN_PATH=" + std::string(PLUGIN_DIR) + " GST_REGISTRY=" +
                       (dir_ / "gst-registry.bin").string() + " gst-inspect-1.0 tonavex > " + text.string()),
            0);
  const Bytes bytes = ReadFile(text);
  const std::string shown(bytes.begin(), bytes.end());
  EXPECT_NE(shown.find("MIT/X11"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(".invalid"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Proprietary"), std::string::npos) << shown;
}

// tonavex-animate moves intensity over the stream time; with save-settings the element stores the
// value of the last buffer.
TEST_F(ElementTest, AnimateExampleStoresTheLastValue) {
#ifdef FX_SANITIZED
  constexpr bool kSanitized = true;
#else
  constexpr bool kSanitized = false;
#endif
  if (kSanitized) GTEST_SKIP() << "the plugin scanner cannot load a plugin built with sanitizers";
  const std::string env = "GST_PLUGIN_PATH=" + std::string(PLUGIN_DIR) + " GST_REGISTRY=" +
                          (dir_ / "gst-registry.bin").string() + " ";
  ASSERT_EQ(RunCommand(env + ANIMATE_EXE +
                       " 'videotestsrc num-buffers=31 ! video/x-raw,format=YUY2,width=64,height=48,framerate=30/1"
                       " ! tonavex name=fx save-settings=true ! fakesink' intensity 0=-64 1=64"),
            0);
  EXPECT_EQ(StoredParams().intensity, 64) << "the buffer at 1 s has the last key value";
}

// A key that is not SECONDS=VALUE in full, or a value out of the property's range, is a usage
// error that names the key; nothing runs.
TEST_F(ElementTest, AnimateRefusesMalformedKeys) {
#ifdef FX_SANITIZED
  GTEST_SKIP() << "the plugin scanner cannot load a plugin built with sanitizers";
#endif
  const std::string env = "GST_PLUGIN_PATH=" + std::string(PLUGIN_DIR) + " GST_REGISTRY=" +
                          (dir_ / "gst-registry.bin").string() + " ";
  const fs::path err = dir_ / "animate.err";
  for (const char* key : {"x=5", "0=abc", "1=5x", "=5", "2=", "-1=5", "1.5", "nan=3", "0=65"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(RunCommand(env + ANIMATE_EXE + " 'videotestsrc num-buffers=2 ! video/x-raw,format=YUY2 ! tonavex "
                                             "name=fx ! fakesink' intensity 0=0 '" + key + "' 2>" + err.string()),
              2);
    const Bytes bytes = ReadFile(err);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(std::string("\"") + key + "\""), std::string::npos) << text;
  }
}

}  // namespace
