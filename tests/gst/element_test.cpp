// The tonavex element in GStreamer harnesses and pipelines, against the module's own output: the
// bytes the host library gives for the same frame and parameters through ProcessInput and
// ProcessOutput, as the tonavex command processes it.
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

struct Params {
  int intensity = 0;
  int variation = 0;
  int scale = 100;
  bool enabled = true;
};

// Bytes that reach every value, different for every frame.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes bytes(n);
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
  ~Reference() { effect_->Restore(stored_); }

  Bytes Process(const PictureLayout& layout, const Bytes& frame, const Params& p) {
    fx::host::EffectParams params;
    params.intensity = p.intensity;
    params.variation = p.variation;
    params.scale = p.scale;
    std::vector<std::string> warnings;
    effect_->Apply(params, &warnings);
    effect_->SetEnabled(p.enabled);
    effect_->Negotiate(layout, 25, 1);
    Bytes in = frame;
    Bytes out;
    effect_->ProcessFrame(fx::host::Streaming::kBuffers, 0, &in, &out);
    return out;
  }

 private:
  fx::host::Module module_;
  std::unique_ptr<Effect> effect_;
  fx::host::ParamValues stored_;
};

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
  if (static_cast<uint32_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) != layout.stride) {
    gsize offset[GST_VIDEO_MAX_PLANES] = {0};
    gint stride[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(layout.stride)};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_YUY2, layout.width,
                                   layout.height, 1, offset, stride);
  }
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
  GST_BUFFER_OFFSET(buffer) = pts / (GST_SECOND / 25);
  return buffer;
}

Bytes Contents(GstBuffer* buffer) {
  Bytes bytes(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
  return bytes;
}

Bytes ReadFile(const fs::path& path) {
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
    harness_ = gst_harness_new_with_element(element, "sink", "src");
    gst_object_unref(element);
    gst_harness_set_src_caps_str(harness_, Caps(layout).c_str());
    return harness_;
  }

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

// Writable buffers go through IMediaObjectInPlace::Process, buffers the element may not write to
// through ProcessInput and ProcessOutput into a new buffer; both give the module's bytes, keep the
// padding of every row, the timestamps and the row layout.
TEST_P(SameBytesTest, InPlaceAndFromReadOnlyInput) {
  const PictureLayout layout{GetParam().width, GetParam().height, GetParam().stride};
  const Params params{30, -10, 70, true};
  GstElement* element = NewElement();
  g_object_set(element, "intensity", params.intensity, "variation", params.variation, "scale", params.scale, nullptr);
  GstHarness* h = Harness(layout, element);
  Reference reference;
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
      EXPECT_EQ(Contents(output), reference.Process(layout, frame, params));
      EXPECT_EQ(GST_BUFFER_PTS(output), pts);
      EXPECT_EQ(GST_BUFFER_DTS(output), pts);
      EXPECT_EQ(GST_BUFFER_DURATION(output), GST_SECOND / 25);
      const GstVideoMeta* meta = gst_buffer_get_video_meta(output);
      EXPECT_EQ(meta != nullptr, gst_buffer_get_video_meta(kept != nullptr ? kept : output) != nullptr);
      if (meta != nullptr) {
        EXPECT_EQ(static_cast<uint32_t>(meta->stride[0]), layout.stride);
      }
      if (kept != nullptr) {
        EXPECT_EQ(Contents(kept), frame);
        gst_buffer_unref(kept);
      }
      gst_buffer_unref(output);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SameBytesTest,
                         ::testing::Values(LayoutCase{320, 240, 640}, LayoutCase{322, 17, 704},
                                           LayoutCase{7, 5, 16}, LayoutCase{2, 1, 64},
                                           LayoutCase{1920, 1080, 3840}, LayoutCase{1280, 720, 2816}),
                         [](const ::testing::TestParamInfo<LayoutCase>& p) {
                           return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) +
                                  "_stride" + std::to_string(p.param.stride);
                         });

// A parameter set between two buffers applies from the next buffer on.
TEST_F(ElementTest, PropertyChangesTakeEffectAtTheNextBuffer) {
  const PictureLayout layout{64, 8, 128};
  GstHarness* h = Harness(layout);
  Reference reference;
  struct Step {
    const char* property;
    int value;
  };
  const Step steps[] = {{"intensity", 40}, {"variation", -30}, {"scale", 25}, {"enabled", 0},
                        {"enabled", 1},    {"intensity", -64}, {"scale", 100}};
  Params params;
  g_object_set(h->element, "intensity", params.intensity, "variation", params.variation, "scale", params.scale, nullptr);
  uint32_t seed = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.property) + "=" + std::to_string(step.value));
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
  std::atomic<bool> done{false};
  int mixed = 0;
  int seenLow = 0;
  int seenHigh = 0;
  std::thread streaming([&] {
    for (int i = 0; i < 400; ++i) {
      GstBuffer* out = gst_harness_push_and_pull(h, MakeBuffer(layout, frame, 0));
      if (out == nullptr) break;
      const Bytes bytes = Contents(out);
      gst_buffer_unref(out);
      if (bytes == low) {
        ++seenLow;
      } else if (bytes == high) {
        ++seenHigh;
      } else {
        ++mixed;
      }
    }
    done = true;
  });
  for (int i = 0; !done; ++i) {
    g_object_set(h->element, "intensity", i % 2 == 0 ? 50 : 10, nullptr);
    g_usleep(50);
  }
  streaming.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(seenLow + seenHigh, 400);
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
  g_object_set(source, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
  auto* timed = GST_TIMED_VALUE_CONTROL_SOURCE(source);
  gst_timed_value_control_source_set(timed, 0, 0.0);              // -64
  gst_timed_value_control_source_set(timed, GST_SECOND, 1.0);     // 64
  gst_timed_value_control_source_set(timed, 2 * GST_SECOND, 0.5);  // 0
  GstControlBinding* binding = gst_direct_control_binding_new(GST_OBJECT(element), "intensity", source);
  ASSERT_TRUE(gst_object_add_control_binding(GST_OBJECT(element), binding));
  GstHarness* h = Harness(layout, element);
  Reference reference;
  int previous = 1000;
  int changes = 0;
  for (GstClockTime pts = 0; pts <= 2 * GST_SECOND; pts += GST_SECOND / 8) {
    GValue* value = gst_control_binding_get_value(binding, pts);
    ASSERT_NE(value, nullptr);
    const int intensity = g_value_get_int(value);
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
    gint shown = 0;
    g_object_get(h->element, "intensity", &shown, nullptr);
    EXPECT_EQ(shown, intensity);
    gst_buffer_unref(out);
  }
  EXPECT_GT(changes, 10);
  gst_object_unref(source);
}

// The element shows the stored settings for what it was not given; it keeps the store as it was
// unless save-settings is on, and then stores what it used.
TEST_F(ElementTest, SaveSettingsOffKeepsTheStoreOnWritesIt) {
  {
    fx::host::Module module(TONAVEX_MODULE);
    Effect effect(module);
    fx::host::EffectParams stored;
    stored.intensity = 11;
    stored.variation = -7;
    stored.scale = 60;
    std::vector<std::string> warnings;
    effect.Apply(stored, &warnings);
  }
  const Bytes storedFile = StoreFile();
  ASSERT_FALSE(storedFile.empty());
  const PictureLayout layout{32, 4, 64};

  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save-settings on" : "save-settings off");
    GstElement* element = NewElement();
    g_object_set(element, "save-settings", save ? TRUE : FALSE, nullptr);
    GstHarness* h = Harness(layout, element);
    gint intensity = 0;
    gint variation = 0;
    gint scale = 0;
    g_object_get(h->element, "intensity", &intensity, "variation", &variation, "scale", &scale, nullptr);
    EXPECT_EQ(intensity, 11);
    EXPECT_EQ(variation, -7);
    EXPECT_EQ(scale, 60);
    g_object_set(h->element, "intensity", 50, "scale", 90, nullptr);
    GstBuffer* out = gst_harness_push_and_pull(h, MakeBuffer(layout, Pattern(layout.FrameBytes(), 3), 0));
    ASSERT_NE(out, nullptr);
    gst_buffer_unref(out);
    gst_harness_teardown(h);
    harness_ = nullptr;

    if (!save) {
      EXPECT_EQ(StoreFile(), storedFile);
    } else {
      fx::host::Module module(TONAVEX_MODULE);
      Effect effect(module);
      const fx::host::ParamValues now = effect.Current();
      EXPECT_EQ(now.intensity, 50);
      EXPECT_EQ(now.variation, -7);
      EXPECT_EQ(now.scale, 90);
    }
  }
}

// Other formats are refused at negotiation; a buffer smaller than its caps' frame is a stream
// error, not a read outside it.
TEST_F(ElementTest, OtherFormatsAndShortBuffersAreRefused) {
  for (const char* format : {"I420", "UYVY", "YVYU", "RGBx", "NV12"}) {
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
    setenv("TONAVEX_KERNEL", kernel, 1);
    Bytes expected;
    {
      Reference reference;
      expected = reference.Process(layout, frame, params);
    }
    unsetenv("TONAVEX_KERNEL");
    GstElement* element = NewElement();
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

// Pipelines of test pattern, element and sink
class PipelineTest : public ElementTest {
 protected:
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
  const GstState targets[] = {GST_STATE_READY, GST_STATE_PAUSED, GST_STATE_PLAYING, GST_STATE_PAUSED,
                              GST_STATE_READY, GST_STATE_PLAYING, GST_STATE_NULL};
  for (int round = 0; round < 25; ++round) {
    for (const GstState target : targets) {
      ASSERT_NE(gst_element_set_state(pipeline, target), GST_STATE_CHANGE_FAILURE) << "round " << round;
      GstState now = GST_STATE_VOID_PENDING;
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

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// gst-launch-1.0 with the plugin of the build tree: the element's output file is what tonavex
// process writes for the same raw frames and parameters.
TEST_F(ElementTest, GstLaunchPipelineEqualsTonavexProcess) {
#ifdef FX_SANITIZED
  constexpr bool kSanitized = true;
#else
  constexpr bool kSanitized = false;
#endif
  if (kSanitized) GTEST_SKIP() << "gst-launch-1.0 cannot load a plugin built with sanitizers";
  const std::string env = "GST_PLUGIN_PATH=" + std::string(PLUGIN_DIR) + " GST_REGISTRY=" +
                          (dir_ / "gst-registry.bin").string() + " ";
  const std::string source =
      "videotestsrc num-buffers=12 pattern=smpte ! video/x-raw,format=YUY2,width=322,height=180,framerate=25/1 ! ";
  const fs::path raw = dir_ / "in.yuy2";
  const fs::path element = dir_ / "element.yuy2";
  const fs::path command = dir_ / "command.yuy2";
  ASSERT_EQ(RunCommand(env + "gst-launch-1.0 -q " + source + "filesink location=" + raw.string()), 0);
  ASSERT_EQ(RunCommand(env + "gst-launch-1.0 -q " + source + "tonavex intensity=25 variation=-12 scale=80 ! filesink location=" +
                element.string()),
            0);
  ASSERT_EQ(RunCommand(std::string(TONAVEX_EXE) + " process -q --size 322x180 --intensity 25 --variation -12 --scale 80 " +
                raw.string() + " " + command.string()),
            0);
  const Bytes in = ReadFile(raw);
  ASSERT_EQ(in.size(), 12u * 644 * 180);
  const Bytes out = ReadFile(element);
  EXPECT_NE(out, in);
  EXPECT_EQ(out, ReadFile(command));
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
  fx::host::Module module(TONAVEX_MODULE);
  Effect effect(module);
  EXPECT_EQ(effect.Current().intensity, 64) << "the buffer at 1 s has the last key value";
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
