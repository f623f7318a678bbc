// The module's COM definitions first: they define TRUE and FALSE, which GLib then keeps.
#include "host/effect_host.h"
#include "host/plugin_effect.h"

#include "gsttonavex.h"

#include <limits.h>
#include <stdlib.h>

#include <gst/video/video.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(gst_tonavex_debug);
#define GST_CAT_DEFAULT gst_tonavex_debug

namespace {

using fx::host::Effect;
using fx::host::HostError;
using fx::host::Module;
using fx::host::PictureLayout;

constexpr char kModuleFileName[] = "libtonavex.so";
constexpr char kRegistryVariable[] = "TONAVEX_REGISTRY_DIR";
constexpr char kKernelVariable[] = "TONAVEX_KERNEL";

// Built-in values of the effect, shown until the stored settings are read at READY.
constexpr gint kDefaultIntensity = 0;
constexpr gint kDefaultVariation = 0;
constexpr gint kDefaultScale = 100;

enum Property {
  PROP_0,
  PROP_INTENSITY,
  PROP_VARIATION,
  PROP_SCALE,
  PROP_ENABLED,
  PROP_KERNEL,
  PROP_SAVE_SETTINGS,
  PROP_MODULE,
  PROP_REGISTRY,
};

// Bits of the parameters given by the application or a controller; the others keep the stored
// values, which a property range could not always show.
enum : guint { kSetIntensity = 1, kSetVariation = 2, kSetScale = 4, kSetEnabled = 8 };

struct Params {
  gint intensity = kDefaultIntensity;
  gint variation = kDefaultVariation;
  gint scale = kDefaultScale;
  gboolean enabled = TRUE;
};

// The effect of one element between READY and NULL. Only the state changes and the streaming
// thread touch it, never at the same time.
struct Session {
  std::unique_ptr<Module> module;
  std::unique_ptr<Effect> effect;
  fx::host::ParamValues stored;  // as the effect loaded them
  Params applied;                // what the effect has now
  std::optional<PictureLayout> layout;
  gint rateNum = 0;
  gint rateDen = 1;
};

// The module reads its settings folder once, when it is loaded into the process, and the kernel
// choice when an effect is created: both through the environment, which is changed only under
// this lock and put back afterwards.
std::mutex g_environmentLock;
// The settings folder each module file was loaded with ("" for the default), by real path.
std::map<std::string, std::string>& LoadedModules() {
  static std::map<std::string, std::string> loaded;
  return loaded;
}

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    if (old != nullptr) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// The module of this plugin, found from the plugin's own file: installed, the plugin lives in
// lib/<triplet>/gstreamer-1.0 and the module in lib/<triplet>/tonavex. Empty when there is none.
std::string DefaultModulePath() {
  return fx::host::PluginModulePath(reinterpret_cast<const void*>(&DefaultModulePath), TONAVEX_GST_MODULE_FROM_PLUGIN);
}

}  // namespace

struct _GstTonavex {
  GstVideoFilter parent;

  // Properties, under the object lock.
  Params params;
  guint given;
  GstTonavexKernel kernel;
  gboolean saveSettings;
  gchar* module;
  gchar* registry;

  Session* session;
};

G_DEFINE_TYPE(GstTonavex, gst_tonavex, GST_TYPE_VIDEO_FILTER)

GType gst_tonavex_kernel_get_type(void) {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {GST_TONAVEX_KERNEL_AUTO, "The processor's choice (TONAVEX_KERNEL of the environment applies)", "auto"},
      {GST_TONAVEX_KERNEL_MMX, "The fast kernel", "mmx"},
      {GST_TONAVEX_KERNEL_SCALAR, "The scalar kernel", "scalar"},
      {0, nullptr, nullptr},
  };
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstTonavexKernel", values));
  }
  return static_cast<GType>(type);
}

namespace {

GstTonavex* Self(gpointer object) { return GST_TONAVEX(object); }

Params TakeParams(GstTonavex* self, guint* given) {
  GST_OBJECT_LOCK(self);
  const Params params = self->params;
  *given = self->given;
  GST_OBJECT_UNLOCK(self);
  return params;
}

// Passes the parameters that changed since the last buffer to the effect.
void ApplyParams(GstTonavex* self, Session& session) {
  guint given = 0;
  const Params wanted = TakeParams(self, &given);
  Params& have = session.applied;
  fx::host::EffectParams change;
  if ((given & kSetIntensity) != 0 && wanted.intensity != have.intensity) change.intensity = wanted.intensity;
  if ((given & kSetVariation) != 0 && wanted.variation != have.variation) change.variation = wanted.variation;
  if ((given & kSetScale) != 0 && wanted.scale != have.scale) change.scale = wanted.scale;
  if (change.intensity || change.variation || change.scale) {
    std::vector<std::string> warnings;  // the property ranges are the effect's own
    session.effect->Apply(change, &warnings);
    if (change.intensity) have.intensity = *change.intensity;
    if (change.variation) have.variation = *change.variation;
    if (change.scale) have.scale = *change.scale;
  }
  if ((given & kSetEnabled) != 0 && (wanted.enabled != FALSE) != (have.enabled != FALSE)) {
    session.effect->SetEnabled(wanted.enabled != FALSE);
    have.enabled = wanted.enabled;
  }
}

// Loads the module and creates the effect; the properties not given take the stored settings.
bool Open(GstTonavex* self) {
  GST_OBJECT_LOCK(self);
  std::string modulePath = self->module != nullptr ? self->module : "";
  const std::string registry = self->registry != nullptr ? self->registry : "";
  const GstTonavexKernel kernel = self->kernel;
  GST_OBJECT_UNLOCK(self);
  if (modulePath.empty()) modulePath = DefaultModulePath();
  if (modulePath.empty()) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT,
                      ("No %s where this plugin is installed; set the module property", kModuleFileName), (nullptr));
    return false;
  }

  auto session = std::make_unique<Session>();
  // Posted once the lock is given back: a bus handler may start another element.
  std::string loadedWith;
  bool otherRegistry = false;
  try {
    std::lock_guard<std::mutex> guard(g_environmentLock);
    const std::string real = RealPath(modulePath);
    auto& loaded = LoadedModules();
    const auto known = loaded.find(real);
    if (known != loaded.end() && !registry.empty() && known->second != registry) {
      otherRegistry = true;
      loadedWith = known->second;
    }
    {
      std::optional<ScopedVariable> registryVariable;
      if (!registry.empty()) registryVariable.emplace(kRegistryVariable, registry.c_str());
      session->module = std::make_unique<Module>(modulePath);
      if (known == loaded.end()) {
        const char* dir = getenv(kRegistryVariable);
        loaded.emplace(real, dir != nullptr ? dir : "");
      }
    }
    std::optional<ScopedVariable> kernelVariable;
    if (kernel == GST_TONAVEX_KERNEL_MMX) kernelVariable.emplace(kKernelVariable, "mmx");
    if (kernel == GST_TONAVEX_KERNEL_SCALAR) kernelVariable.emplace(kKernelVariable, "scalar");
    session->effect = std::make_unique<Effect>(*session->module);
  } catch (const HostError& e) {
    // The loader's messages name the file already; the effect's give the call and its HRESULT.
    if (e.message.find(modulePath) != std::string::npos) {
      GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("%s", e.message.c_str()), (nullptr));
    } else {
      GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("The effect module %s: %s", modulePath.c_str(), e.message.c_str()),
                        (nullptr));
    }
    return false;
  } catch (const std::bad_alloc&) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot use the effect module %s: out of memory", modulePath.c_str()),
                      (nullptr));
    return false;
  }

  if (otherRegistry) {
    GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
                        ("The module %s was loaded before with the settings folder \"%s\"; registry=%s "
                         "applies only to the first load in a process",
                         modulePath.c_str(), loadedWith.c_str(), registry.c_str()),
                        (nullptr));
  }
  try {
    session->stored = session->effect->Current();
    session->applied.intensity = session->stored.intensity;
    session->applied.variation = session->stored.variation;
    session->applied.scale = session->stored.scale;
    session->applied.enabled = session->effect->Enabled() ? TRUE : FALSE;
  } catch (const HostError& e) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("The effect of %s: %s", modulePath.c_str(), e.message.c_str()), (nullptr));
    return false;
  }
  GST_OBJECT_LOCK(self);
  const Params& stored = session->applied;
  if ((self->given & kSetIntensity) == 0) self->params.intensity = CLAMP(stored.intensity, -64, 64);
  if ((self->given & kSetVariation) == 0) self->params.variation = CLAMP(stored.variation, -64, 64);
  if ((self->given & kSetScale) == 0) self->params.scale = CLAMP(stored.scale, 0, 100);
  if ((self->given & kSetEnabled) == 0) self->params.enabled = stored.enabled;
  GST_OBJECT_UNLOCK(self);
  GST_INFO_OBJECT(self, "module %s, stored intensity %d variation %d scale %d", modulePath.c_str(),
                  static_cast<int>(session->stored.intensity), static_cast<int>(session->stored.variation),
                  static_cast<int>(session->stored.scale));
  self->session = session.release();
  return true;
}

// Releases the effect, which saves its parameters: the current ones with save-settings, else the
// ones it loaded.
void Close(GstTonavex* self) {
  std::unique_ptr<Session> session(self->session);
  self->session = nullptr;
  if (!session) return;
  GST_OBJECT_LOCK(self);
  const bool save = self->saveSettings != FALSE;
  GST_OBJECT_UNLOCK(self);
  try {
    if (save) {
      ApplyParams(self, *session);
    } else {
      session->effect->Restore(session->stored);
    }
  } catch (const HostError& e) {
    GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, ("The effect's settings were not kept: %s", e.message.c_str()),
                        (nullptr));
  }
  session->effect.reset();
}

bool BufferWritable(GstBuffer* buffer) {
  if (!gst_buffer_is_writable(buffer)) return false;
  const guint n = gst_buffer_n_memory(buffer);
  for (guint i = 0; i < n; ++i) {
    if (!gst_memory_is_writable(gst_buffer_peek_memory(buffer, i))) return false;
  }
  return true;
}

// A writable buffer is processed in place; for any other a new buffer of the same size and layout.
GstFlowReturn PrepareOutputBuffer(GstBaseTransform* trans, GstBuffer* input, GstBuffer** output) {
  if (BufferWritable(input)) {
    *output = input;
    return GST_FLOW_OK;
  }
  GstBuffer* out = gst_buffer_new_allocate(nullptr, gst_buffer_get_size(input), nullptr);
  if (out == nullptr) {
    GST_ELEMENT_ERROR(trans, RESOURCE, NO_SPACE_LEFT, ("Cannot allocate an output buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  GST_BASE_TRANSFORM_GET_CLASS(trans)->copy_metadata(trans, input, out);
  const GstVideoMeta* meta = gst_buffer_get_video_meta(input);
  if (meta != nullptr && gst_buffer_get_video_meta(out) == nullptr) {
    gst_buffer_add_video_meta_full(out, meta->flags, meta->format, meta->width, meta->height, meta->n_planes,
                                   const_cast<gsize*>(meta->offset), const_cast<gint*>(meta->stride));
  }
  *output = out;
  return GST_FLOW_OK;
}

// Controlled parameters take the controller's values for the buffer's stream time.
void BeforeTransform(GstBaseTransform* trans, GstBuffer* buffer) {
  const GstClockTime streamTime = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  if (GST_CLOCK_TIME_IS_VALID(streamTime)) gst_object_sync_values(GST_OBJECT(trans), streamTime);
}

REFERENCE_TIME Hundreds(GstClockTime t) {
  return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<REFERENCE_TIME>(t / 100) : 0;
}

// The first plane's bytes of a mapped frame, checked to lie inside the mapping.
bool PlaneBytes(const GstVideoFrame& frame, uint8_t** data, uint32_t* bytes) {
  const auto stride = static_cast<int64_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
  const auto height = static_cast<int64_t>(GST_VIDEO_FRAME_HEIGHT(&frame));
  auto* plane = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  auto* mapped = static_cast<uint8_t*>(frame.map[0].data);
  if (stride <= 0 || plane < mapped) return false;
  const auto offset = static_cast<uint64_t>(plane - mapped);
  const uint64_t total = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  if (total > UINT32_MAX || offset + total > frame.map[0].size) return false;
  *data = plane;
  *bytes = static_cast<uint32_t>(total);
  return true;
}

GstFlowReturn Transform(GstBaseTransform* trans, GstBuffer* input, GstBuffer* output) {
  GstTonavex* self = Self(trans);
  GstVideoFilter* filter = GST_VIDEO_FILTER(trans);
  Session* session = self->session;
  if (session == nullptr || !filter->negotiated) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The element has no negotiated format"), (nullptr));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  const bool inPlace = input == output;
  GstVideoFrame in;
  GstVideoFrame out;
  if (!gst_video_frame_map(&in, &filter->in_info, input, inPlace ? GST_MAP_READWRITE : GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot map the input buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  if (!inPlace && !gst_video_frame_map(&out, &filter->out_info, output, GST_MAP_WRITE)) {
    gst_video_frame_unmap(&in);
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot map the output buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  GstFlowReturn result = GST_FLOW_OK;
  uint8_t* inData = nullptr;
  uint32_t bytes = 0;
  uint8_t* outData = nullptr;
  uint32_t outBytes = 0;
  const PictureLayout layout{static_cast<uint32_t>(GST_VIDEO_FRAME_WIDTH(&in)),
                             static_cast<uint32_t>(GST_VIDEO_FRAME_HEIGHT(&in)),
                             static_cast<uint32_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0))};
  if (!PlaneBytes(in, &inData, &bytes) || (!inPlace && (!PlaneBytes(out, &outData, &outBytes) || outBytes != bytes ||
                                                        GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0) != GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0)))) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The buffer is smaller than its %ux%u YUY2 picture with rows of %u bytes",
                                             layout.width, layout.height, layout.stride),
                      (nullptr));
    result = GST_FLOW_ERROR;
  } else if (layout.stride % 2 != 0 || layout.stride < 2 * layout.PackedWidth()) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Rows of %u bytes cannot hold a %u pixel wide YUY2 picture",
                                             layout.stride, layout.width),
                      (nullptr));
    result = GST_FLOW_ERROR;
  } else {
    try {
      ApplyParams(self, *session);
      const gint rateNum = GST_VIDEO_INFO_FPS_N(&filter->in_info);
      const gint rateDen = GST_VIDEO_INFO_FPS_D(&filter->in_info);
      if (!session->layout || session->layout->width != layout.width || session->layout->height != layout.height ||
          session->layout->stride != layout.stride || session->rateNum != rateNum || session->rateDen != rateDen) {
        // A variable frame rate (0/1) gives the media type no frame duration of its own.
        const bool rated = rateNum > 0 && rateDen > 0;
        session->layout.reset();
        session->effect->Negotiate(layout, rated ? static_cast<uint32_t>(rateNum) : 25u,
                                   rated ? static_cast<uint32_t>(rateDen) : 1u);
        session->layout = layout;
        session->rateNum = rateNum;
        session->rateDen = rateDen;
        GST_DEBUG_OBJECT(self, "negotiated %ux%u, stride %u", layout.width, layout.height, layout.stride);
      }
      const REFERENCE_TIME start = Hundreds(GST_BUFFER_PTS(input));
      if (inPlace) {
        session->effect->ProcessInPlace(inData, bytes, start);
      } else {
        session->effect->ProcessInto(inData, outData, bytes, start, Hundreds(GST_BUFFER_DURATION(input)));
      }
    } catch (const HostError& e) {
      GST_ELEMENT_ERROR(self, STREAM, FAILED, ("The effect failed: %s", e.message.c_str()), (nullptr));
      result = GST_FLOW_ERROR;
    } catch (const std::bad_alloc&) {
      GST_ELEMENT_ERROR(self, STREAM, FAILED, ("The effect failed: out of memory"), (nullptr));
      result = GST_FLOW_ERROR;
    }
  }
  if (!inPlace) gst_video_frame_unmap(&out);
  gst_video_frame_unmap(&in);
  return result;
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in_info, GstCaps*, GstVideoInfo*) {
  GstTonavex* self = Self(filter);
  if (GST_VIDEO_INFO_FORMAT(in_info) != GST_VIDEO_FORMAT_YUY2) return FALSE;
  // The effect is negotiated at the next buffer, whose video meta gives the row layout.
  if (self->session != nullptr) self->session->layout.reset();
  return TRUE;
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  GstTonavex* self = Self(element);
  if (transition == GST_STATE_CHANGE_NULL_TO_READY && !Open(self)) return GST_STATE_CHANGE_FAILURE;
  const GstStateChangeReturn result = GST_ELEMENT_CLASS(gst_tonavex_parent_class)->change_state(element, transition);
  if (result == GST_STATE_CHANGE_FAILURE) {
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) Close(self);
    return result;
  }
  if (transition == GST_STATE_CHANGE_READY_TO_NULL) Close(self);
  // Going back to READY ends the stream: the next one negotiates again.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && self->session != nullptr) self->session->layout.reset();
  return result;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstTonavex* self = Self(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_INTENSITY:
      self->params.intensity = g_value_get_int(value);
      self->given |= kSetIntensity;
      break;
    case PROP_VARIATION:
      self->params.variation = g_value_get_int(value);
      self->given |= kSetVariation;
      break;
    case PROP_SCALE:
      self->params.scale = g_value_get_int(value);
      self->given |= kSetScale;
      break;
    case PROP_ENABLED:
      self->params.enabled = g_value_get_boolean(value);
      self->given |= kSetEnabled;
      break;
    case PROP_KERNEL:
      self->kernel = static_cast<GstTonavexKernel>(g_value_get_enum(value));
      break;
    case PROP_SAVE_SETTINGS:
      self->saveSettings = g_value_get_boolean(value);
      break;
    case PROP_MODULE:
      g_free(self->module);
      self->module = g_value_dup_string(value);
      break;
    case PROP_REGISTRY:
      g_free(self->registry);
      self->registry = g_value_dup_string(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstTonavex* self = Self(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_INTENSITY:
      g_value_set_int(value, self->params.intensity);
      break;
    case PROP_VARIATION:
      g_value_set_int(value, self->params.variation);
      break;
    case PROP_SCALE:
      g_value_set_int(value, self->params.scale);
      break;
    case PROP_ENABLED:
      g_value_set_boolean(value, self->params.enabled);
      break;
    case PROP_KERNEL:
      g_value_set_enum(value, self->kernel);
      break;
    case PROP_SAVE_SETTINGS:
      g_value_set_boolean(value, self->saveSettings);
      break;
    case PROP_MODULE:
      g_value_set_string(value, self->module);
      break;
    case PROP_REGISTRY:
      g_value_set_string(value, self->registry);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object) {
  GstTonavex* self = Self(object);
  delete self->session;  // only when the element was disposed of without going back to NULL
  self->session = nullptr;
  g_free(self->module);
  g_free(self->registry);
  G_OBJECT_CLASS(gst_tonavex_parent_class)->finalize(object);
}

}  // namespace

static void gst_tonavex_class_init(GstTonavexClass* klass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* filterClass = GST_VIDEO_FILTER_CLASS(klass);

  objectClass->set_property = SetProperty;
  objectClass->get_property = GetProperty;
  objectClass->finalize = Finalize;

  const auto live = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_CONTROLLABLE |
                                             GST_PARAM_MUTABLE_PLAYING);
  const auto atReady = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      objectClass, PROP_INTENSITY,
      g_param_spec_int("intensity", "Intensity",
                       "Strength of the tone curve (negative darkens); unset, the stored setting", -64, 64,
                       kDefaultIntensity, live));
  g_object_class_install_property(
      objectClass, PROP_VARIATION,
      g_param_spec_int("variation", "Variation", "Shape of the tone curve; unset, the stored setting", -64, 64,
                       kDefaultVariation, live));
  g_object_class_install_property(
      objectClass, PROP_SCALE,
      g_param_spec_int("scale", "Scale",
                       "Per cent of every row, counted from the right, that the effect processes; unset, the "
                       "stored setting",
                       0, 100, kDefaultScale, live));
  g_object_class_install_property(
      objectClass, PROP_ENABLED,
      g_param_spec_boolean("enabled", "Enabled", "Process the video; when off, frames pass unchanged", TRUE, live));
  g_object_class_install_property(
      objectClass, PROP_KERNEL,
      g_param_spec_enum("kernel", "Kernel", "Row kernel of the effect, for diagnosis (applies at READY)",
                        GST_TYPE_TONAVEX_KERNEL, GST_TONAVEX_KERNEL_AUTO, atReady));
  g_object_class_install_property(
      objectClass, PROP_SAVE_SETTINGS,
      g_param_spec_boolean("save-settings", "Save settings",
                           "Store intensity, variation and scale as the new defaults when the element goes to "
                           "NULL; off keeps the stored settings unchanged",
                           FALSE, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                           GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      objectClass, PROP_MODULE,
      g_param_spec_string("module", "Module",
                          "Path of libtonavex.so; unset, the one installed with the plugin, or the build's "
                          "beside the build's plugin (applies at READY)",
                          nullptr, atReady));
  g_object_class_install_property(
      objectClass, PROP_REGISTRY,
      g_param_spec_string("registry", "Registry",
                          "Settings folder (TONAVEX_REGISTRY_DIR); unset, the module's default; applies when the "
                          "module is first loaded in the process",
                          nullptr, atReady));

  gst_element_class_set_static_metadata(elementClass, "Tonavex video effect", "Filter/Effect/Video",
                                        "Tone curve on the luma of packed YUY2 video, by the Tonavex effect module",
                                        "Tonavex developers");
  GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE("YUY2"));
  gst_element_class_add_pad_template(elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);

  elementClass->change_state = ChangeState;
  transformClass->prepare_output_buffer = PrepareOutputBuffer;
  transformClass->before_transform = BeforeTransform;
  transformClass->transform = Transform;
  transformClass->transform_ip = nullptr;
  transformClass->passthrough_on_same_caps = FALSE;
  filterClass->set_info = SetInfo;
  filterClass->transform_frame = nullptr;
  filterClass->transform_frame_ip = nullptr;

  gst_type_mark_as_plugin_api(GST_TYPE_TONAVEX_KERNEL, static_cast<GstPluginAPIFlags>(0));
  GST_DEBUG_CATEGORY_INIT(gst_tonavex_debug, "tonavex", 0, "Tonavex video effect");
}

static void gst_tonavex_init(GstTonavex* self) {
  self->params = Params{};
  self->given = 0;
  self->kernel = GST_TONAVEX_KERNEL_AUTO;
  self->saveSettings = FALSE;
  self->module = nullptr;
  self->registry = nullptr;
  self->session = nullptr;
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), FALSE);
}

gboolean gst_tonavex_register(GstPlugin* plugin) {
  return gst_element_register(plugin, "tonavex", GST_RANK_NONE, GST_TYPE_TONAVEX);
}
