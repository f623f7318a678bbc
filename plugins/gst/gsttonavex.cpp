// The module's COM definitions first: they define TRUE and FALSE, which GLib then keeps.
#include "host/effect_host.h"
#include "host/plugin_effect.h"

#include "gsttonavex.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gst/video/gstvideopool.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <thread>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/chroma_convert.h"
#include "linux_file_registry.h"
#include "linux_services.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "settings/registry_root.h"
#include "settings/settings_key.h"

// Runs a tone-curve effect from a loaded module as a GStreamer filter for packed YUY2 video. On
// the way from NULL to READY, Open loads the module, creates the effect and takes over its stored
// settings; on the way back, Close saves or restores them. In between, property calls write fields
// under the object lock, and Transform hands the differences to the effect just before it
// processes a buffer. The effect's format is also agreed in Transform, since the mapped buffer
// decides the row stride. The session has no lock: it relies on state changes and streaming not
// overlapping.
GST_DEBUG_CATEGORY_STATIC(gst_tonavex_debug);
#define GST_CAT_DEFAULT gst_tonavex_debug

namespace {

using fx::host::Effect;
using fx::host::HostError;
using fx::host::Module;
using fx::host::PictureLayout;
using fx::host::PictureMemory;
using fx::host::PixelFormat;

constexpr char kModuleFileName[] = "libtonavex.so";
constexpr char kRegistryVariable[] = "TONAVEX_REGISTRY_DIR";
constexpr char kKernelVariable[] = "TONAVEX_KERNEL";
constexpr char kEffectKeyName[] = "Tonavex";
// Bytes of packed rows converted and processed at a time.
constexpr uint32_t kBandBytes = 128 * 1024;
// Packed frames from this size on are converted and processed in two halves at once.
constexpr uint64_t kSplitBytes = 1 << 20;

// The effect's own defaults, which the element uses unless use-stored-settings is on.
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
  PROP_USE_STORED_SETTINGS,
  PROP_SAVE_SETTINGS,
  PROP_MODULE,
  PROP_REGISTRY,
  PROP_PRESET,
};

// Bits of the parameters given by the application, a preset or a controller; with
// use-stored-settings the others take the stored values at READY.
enum : guint { kSetIntensity = 1, kSetVariation = 2, kSetScale = 4 };

struct Params {
  gint intensity = kDefaultIntensity;
  gint variation = kDefaultVariation;
  gint scale = kDefaultScale;
};

// One effect object with what was negotiated with it and given to it.
struct Lane {
  std::unique_ptr<Effect> effect;
  Params applied;  // what the effect has now
  std::optional<PictureLayout> layout;
  gint rateNum = 0;
  gint rateDen = 1;
  std::vector<uint8_t> scratch;  // packed rows of a picture the effect cannot take as it is
};

// A second effect on a thread of its own, which converts and processes the upper half of a large
// picture's bands while the streaming thread does the lower half.
class Helper {
 public:
  explicit Helper(std::unique_ptr<Effect> effect) {
    lane.effect = std::move(effect);
    thread_ = std::thread([this] { Run(); });
  }
  ~Helper() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Runs `job` on the helper's lane; Wait gives its failure, nullopt when it succeeded.
  void Start(std::function<void(Lane&)> job) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      job_ = std::move(job);
      pending_ = true;
      error_.reset();
    }
    wake_.notify_all();
  }
  std::optional<std::string> Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !pending_; });
    return error_;
  }

  Lane lane;  // the streaming thread's while no job runs

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || pending_; });
      if (stop_) return;
      std::function<void(Lane&)> job = std::move(job_);
      lock.unlock();
      std::optional<std::string> error;
      try {
        job(lane);
      } catch (const HostError& e) {
        error = e.message;
      } catch (const std::bad_alloc&) {
        error = "out of memory";
      }
      lock.lock();
      error_ = std::move(error);
      pending_ = false;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void(Lane&)> job_;
  bool pending_ = false;
  bool stop_ = false;
  std::optional<std::string> error_;
  std::thread thread_;
};

// The effect of one element between READY and NULL. Only the state changes and the streaming
// thread touch it, never at the same time.
struct Session {
  std::unique_ptr<Module> module;
  fx::host::ParamValues loaded;  // as the effect read them when it was created
  // The module was loaded by someone else in this process: its store is not the element's own.
  bool foreignStore = false;
  Lane main;
  std::unique_ptr<Helper> helper;
};

// The element loads the module with a settings folder of its own (TONAVEX_REGISTRY_DIR, which the
// module reads once, when it is loaded into the process), so that the effect's reads and the
// writes of its release never reach the user's store. Before an effect is created the folder is
// emptied, or filled with a copy of the user's store for use-stored-settings; the store itself is
// only written by the element, with save-settings. The environment and the folder change only
// under this lock.
std::mutex g_storeLock;

struct LoadedModule {
  bool foreign = false;  // loaded before the element loaded it, with a folder the element did not choose
};
// Every module file loaded, by real path.
std::map<std::string, LoadedModule>& LoadedModules() {
  static std::map<std::string, LoadedModule> loaded;
  return loaded;
}

// The element's folder for the process (mode 0700, in TMPDIR or /tmp), made at the first load of a
// module; its files and itself are removed at exit. Empty when no folder could be made.
class ElementFolderHolder {
 public:
  ElementFolderHolder() {
    const char* tmp = getenv("TMPDIR");
    for (const std::string& base : {std::string(tmp != nullptr && tmp[0] == '/' ? tmp : ""), std::string("/tmp")}) {
      if (base.empty()) continue;
      std::string pattern = base + "/tonavex-gst-settings-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
    }
  }
  ~ElementFolderHolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ElementFolderHolder(const ElementFolderHolder&) = delete;
  ElementFolderHolder& operator=(const ElementFolderHolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

ElementFolderHolder& ElementFolder() {
  static ElementFolderHolder folder;
  return folder;
}

const int kHives[] = {fx::platform::LinuxFileRegistry::kClassesRootHive,
                      fx::platform::LinuxFileRegistry::kCurrentUserHive,
                      fx::platform::LinuxFileRegistry::kLocalMachineHive};
constexpr off_t kMaxCopiedHive = 64 << 20;

// The element's folder as a new effect should read it: empty, or the user's hives (regular files
// of a sane size only, so that a FIFO never blocks the copy).
void PrepareElementFolder(const std::string& userStore, bool copyUserStore) {
  namespace fs = std::filesystem;
  const std::string folder = ElementFolder().Path();
  for (int hive : kHives) {
    const std::string name = fx::platform::LinuxFileRegistry::HiveFileName(hive);
    std::error_code ignored;
    fs::remove(folder + "/" + name, ignored);
    if (!copyUserStore || userStore.empty()) continue;
    const std::string from = userStore + "/" + name;
    struct stat st {};
    if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxCopiedHive) continue;
    fs::copy_file(from, folder + "/" + name, ignored);
  }
}

std::string EffectKeyPath() {
  std::string path(fx::settings::ComposeSettingsKeyPath(kEffectKeyName, nullptr, 0), '\0');
  fx::settings::ComposeSettingsKeyPath(kEffectKeyName, path.data(), path.size() + 1);
  return path;
}

// The user's store: the registry property, else the module's default folder.
std::string UserStore(const std::string& registry) {
  return registry.empty() ? fx::platform::LinuxFileRegistry::DefaultDirectory() : registry;
}

// Why the store cannot take values, as far as the files show it; empty when it can.
std::string StoreProblem(const std::string& store) {
  if (store.empty()) return "there is no store folder (set TONAVEX_REGISTRY_DIR or HOME)";
  struct stat st {};
  if (stat(store.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (access(store.c_str(), W_OK) != 0) return std::string("the folder is not writable: ") + std::strerror(errno);
  } else if (errno != ENOENT) {
    return std::string("the folder cannot be used: ") + std::strerror(errno);
  }
  const fx::platform::LinuxFileRegistry registry(store);
  const std::string problem = registry.HiveProblem(fx::platform::LinuxFileRegistry::kCurrentUserHive);
  if (!problem.empty()) {
    return registry.HiveFilePath(fx::platform::LinuxFileRegistry::kCurrentUserHive) + " cannot be used (" + problem +
           "; such a file is never rewritten)";
  }
  return {};
}

// Stores the three values in the user's store in one transaction, as the effect stores them.
// Empty on success, else why not.
std::string SaveToStore(const std::string& store, const Params& values) {
  const std::string before = StoreProblem(store);
  if (!before.empty()) return before;
  fx::platform::LinuxFileRegistry registry(store);
  // The platform's services (the settings key asks the system version) over this store.
  fx::platform::Services services = fx::platform::LinuxServices();
  services.registry = &registry;
  const fx::platform::ScopedServices scoped(services);
  const std::string path = EffectKeyPath();
  int32_t failed = 0;
  const int32_t rc = fx::platform::Transact(registry, [&]() -> bool {
    fx::settings::CSettingsKey key(path.c_str(), fx::platform::kKeyAllAccess);
    // The effect stores Intensity and Variation offset by 64.
    for (const auto& [name, value] : {std::pair<const char*, uint32_t>{"Scale", static_cast<uint32_t>(values.scale)},
                                      {"Intensity", static_cast<uint32_t>(values.intensity + 64)},
                                      {"Variation", static_cast<uint32_t>(values.variation + 64)}}) {
      failed = key.WriteDword(name, value);
      if (failed != 0) return false;
    }
    return true;
  });
  if (failed == 0 && rc == 0) return {};
  const std::string after = StoreProblem(store);
  return after.empty() ? "the store refused the values (error " + std::to_string(failed != 0 ? failed : rc) + ")"
                       : after;
}

// Sets an environment variable, or removes it for a null value, and puts the former state back at
// the end of the scope. It must live inside g_environmentLock, because the environment belongs to
// the whole process.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    // Copied before the change, since getenv points into the environment that setenv or unsetenv
    // is about to alter.
    if (old != nullptr) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    // An empty optional means that the variable did not exist, which differs from a variable with
    // an empty value, so it is removed again.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // The pointer is kept, not the text, so the name must outlive this object, as the constants
  // above do.
  const char* name_;
  std::optional<std::string> old_;
};

// Resolves links, so that one module file has one key in LoadedModules whichever path names it. A
// path that cannot be resolved comes back unchanged.
std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

bool AlreadyInProcess(const std::string& path) {
  // Asking the loader opens the file: only a regular file is asked about (a FIFO would block).
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The module of this plugin, found from the plugin's own file: installed, the plugin lives in
// lib/<triplet>/gstreamer-1.0 and the module in lib/<triplet>/tonavex. Empty when there is none.
std::string DefaultModulePath() {
  return fx::host::PluginModulePath(reinterpret_cast<const void*>(&DefaultModulePath), TONAVEX_GST_MODULE_FROM_PLUGIN);
}

}  // namespace

struct _GstTonavex {
  // Must stay the first member, as GObject uses one address for the instance and its parent type.
  GstVideoFilter parent;

  // Properties, under the object lock.
  Params params;
  gboolean enabled;
  guint given;
  GstTonavexKernel kernel;
  gboolean useStoredSettings;
  gboolean saveSettings;
  gchar* module;
  gchar* registry;
  gchar* preset;

  // The streaming thread's.
  Session* session;
  GstBufferPool* pool;      // output buffers of the copy path, of the negotiated caps
  GstBuffer* copySource;    // the input of the buffer being made, when it is not processed in place
  PixelFormat format;
};

namespace {
void PresetInit(gpointer iface, gpointer data);
}  // namespace

G_DEFINE_TYPE_WITH_CODE(GstTonavex, gst_tonavex, GST_TYPE_VIDEO_FILTER,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_PRESET, PresetInit))

GType gst_tonavex_kernel_get_type(void) {
  static gsize type = 0;
  // Static because GLib keeps a pointer to the table and does not copy it; the entry of nulls
  // marks its end.
  static const GEnumValue values[] = {
      {GST_TONAVEX_KERNEL_AUTO, "The processor's choice (TONAVEX_KERNEL of the environment applies)", "auto"},
      {GST_TONAVEX_KERNEL_MMX, "The fast kernel", "mmx"},
      {GST_TONAVEX_KERNEL_SCALAR, "The scalar kernel", "scalar"},
      {0, nullptr, nullptr},
  };
  // One thread registers the type while others wait here. The leave call publishes the value,
  // which must not be zero.
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstTonavexKernel", values));
  }
  return static_cast<GType>(type);
}

namespace {

GstTonavex* Self(gpointer object) { return GST_TONAVEX(object); }

// The properties a preset keeps: the effect's parameters, not where the module or the store is.
gchar** PresetPropertyNames(GstPreset*) {
  static const gchar* const names[] = {"intensity", "variation", "scale", "enabled", nullptr};
  return g_strdupv(const_cast<gchar**>(names));
}

void PresetInit(gpointer iface, gpointer) {
  static_cast<GstPresetInterface*>(iface)->get_property_names = PresetPropertyNames;
}

Params TakeParams(GstTonavex* self) {
  GST_OBJECT_LOCK(self);
  const Params params = self->params;
  GST_OBJECT_UNLOCK(self);
  return params;
}

// Passes the parameters that changed since the last buffer to the effect of a lane.
void ApplyParams(const Params& wanted, Lane& lane) {
  Params& have = lane.applied;
  fx::host::EffectParams change;
  if (wanted.intensity != have.intensity) change.intensity = wanted.intensity;
  if (wanted.variation != have.variation) change.variation = wanted.variation;
  if (wanted.scale != have.scale) change.scale = wanted.scale;
  if (change.intensity || change.variation || change.scale) {
    std::vector<std::string> warnings;  // the property ranges are the effect's own
    lane.effect->Apply(change, &warnings);
    have = wanted;
  }
}

void ApplyParams(GstTonavex* self, Session& session) {
  const Params wanted = TakeParams(self);
  ApplyParams(wanted, session.main);
  if (session.helper) ApplyParams(wanted, session.helper->lane);
}

// Loads the module and creates the effect against the element's own folder; with
// use-stored-settings the properties not given take the stored settings.
bool Open(GstTonavex* self) {
  GST_OBJECT_LOCK(self);
  std::string modulePath = self->module != nullptr ? self->module : "";
  const std::string registry = self->registry != nullptr ? self->registry : "";
  const GstTonavexKernel kernel = self->kernel;
  const bool useStored = self->useStoredSettings != FALSE;
  const bool save = self->saveSettings != FALSE;
  GST_OBJECT_UNLOCK(self);
  if (modulePath.empty()) modulePath = DefaultModulePath();
  if (modulePath.empty()) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT,
                      ("No %s where this plugin is installed; set the module property", kModuleFileName), (nullptr));
    return false;
  }
  const std::string store = UserStore(registry);

  auto session = std::make_unique<Session>();
  try {
    std::lock_guard<std::mutex> guard(g_storeLock);
    const std::string real = RealPath(modulePath);
    auto& loaded = LoadedModules();
    auto known = loaded.find(real);
    if (known == loaded.end()) {
      LoadedModule entry;
      entry.foreign = AlreadyInProcess(modulePath);
      if (ElementFolder().Path().empty()) {
        throw HostError{fx::host::ErrorKind::kFile, "cannot make a settings folder for the element in TMPDIR or /tmp"};
      }
      const ScopedVariable folder(kRegistryVariable, ElementFolder().Path().c_str());
      session->module = std::make_unique<Module>(modulePath);
      known = loaded.emplace(real, entry).first;
    } else {
      session->module = std::make_unique<Module>(modulePath);
    }
    session->foreignStore = known->second.foreign;
    if (!session->foreignStore) PrepareElementFolder(store, useStored);
    std::optional<ScopedVariable> kernelVariable;
    if (kernel == GST_TONAVEX_KERNEL_MMX) kernelVariable.emplace(kKernelVariable, "mmx");
    if (kernel == GST_TONAVEX_KERNEL_SCALAR) kernelVariable.emplace(kKernelVariable, "scalar");
    session->main.effect = std::make_unique<Effect>(*session->module);
    session->loaded = session->main.effect->Current();
    session->helper = std::make_unique<Helper>(std::make_unique<Effect>(*session->module));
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
  } catch (const std::system_error& e) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot start the element's helper thread: %s", e.what()), (nullptr));
    return false;
  }
  // The effect's values are applied from the first buffer on, whatever it read.
  for (Lane* lane : {&session->main, &session->helper->lane}) {
    lane->applied.intensity = session->loaded.intensity;
    lane->applied.variation = session->loaded.variation;
    lane->applied.scale = session->loaded.scale;
  }
  if (useStored) {
    if (session->foreignStore) {
      GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
                          ("The module %s was loaded in this process before the element: use-stored-settings "
                           "reads the store it was loaded with",
                           modulePath.c_str()),
                          (nullptr));
    }
    GST_OBJECT_LOCK(self);
    if ((self->given & kSetIntensity) == 0) self->params.intensity = CLAMP(session->loaded.intensity, -64, 64);
    if ((self->given & kSetVariation) == 0) self->params.variation = CLAMP(session->loaded.variation, -64, 64);
    if ((self->given & kSetScale) == 0) self->params.scale = CLAMP(session->loaded.scale, 0, 100);
    GST_OBJECT_UNLOCK(self);
  }
  if (save) {
    const std::string problem = StoreProblem(store);
    if (!problem.empty()) {
      GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS,
                          ("save-settings cannot keep the parameters in the settings store %s: %s",
                           store.empty() ? "(none)" : store.c_str(), problem.c_str()),
                          (nullptr));
    }
  }
  GST_INFO_OBJECT(self, "module %s, effect created with intensity %d variation %d scale %d", modulePath.c_str(),
                  static_cast<int>(session->loaded.intensity), static_cast<int>(session->loaded.variation),
                  static_cast<int>(session->loaded.scale));
  self->session = session.release();
  return true;
}

// Releases the effect (which saves into the element's folder); with save-settings the element
// stores the parameters in the user's store.
void Close(GstTonavex* self) {
  std::unique_ptr<Session> session(self->session);
  self->session = nullptr;
  if (!session) return;
  GST_OBJECT_LOCK(self);
  const bool save = self->saveSettings != FALSE;
  const std::string store = UserStore(self->registry != nullptr ? self->registry : "");
  GST_OBJECT_UNLOCK(self);
  const Params values = TakeParams(self);
  std::string failure;
  {
    std::lock_guard<std::mutex> guard(g_storeLock);
    try {
      // A module loaded by someone else saves into their store: there it keeps what it read.
      if (session->foreignStore) {
        session->main.effect->Restore(session->loaded);
        if (session->helper) session->helper->lane.effect->Restore(session->loaded);
      }
    } catch (const HostError& e) {
      failure = e.message;
    }
    session->helper.reset();
    session->main.effect.reset();
    session->module.reset();
    if (save) {
      const std::string why = SaveToStore(store, values);
      if (!why.empty()) failure = "the settings store " + (store.empty() ? std::string("(none)") : store) + ": " + why;
    }
  }
  if (!failure.empty()) {
    GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("The parameters were not kept: %s", failure.c_str()), (nullptr));
  }
}

// Tests the buffer and also each memory in it: a buffer with a single owner can still hold memory
// that another buffer shares, and writing there would alter the other picture.
bool BufferWritable(GstBuffer* buffer) {
  if (!gst_buffer_is_writable(buffer)) return false;
  const guint n = gst_buffer_n_memory(buffer);
  for (guint i = 0; i < n; ++i) {
    if (!gst_memory_is_writable(gst_buffer_peek_memory(buffer, i))) return false;
  }
  return true;
}

// A writable buffer is processed in place; for any other the output comes from the element's
// pool (buffers of the caps' own layout), and its input is kept for the transform.
GstFlowReturn PrepareOutputBuffer(GstBaseTransform* trans, GstBuffer* input, GstBuffer** output) {
  GstTonavex* self = Self(trans);
  self->copySource = nullptr;
  if (gst_base_transform_is_passthrough(trans) || BufferWritable(input)) {
    *output = input;
    return GST_FLOW_OK;
  }
  if (self->pool == nullptr) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The element has no negotiated format"), (nullptr));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstBuffer* out = nullptr;
  const GstFlowReturn acquired = gst_buffer_pool_acquire_buffer(self->pool, &out, nullptr);
  if (acquired != GST_FLOW_OK) {
    if (acquired != GST_FLOW_FLUSHING) {
      GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Cannot allocate an output buffer"), (nullptr));
    }
    return acquired;
  }
  GST_BASE_TRANSFORM_GET_CLASS(trans)->copy_metadata(trans, input, out);
  self->copySource = input;
  *output = out;
  return GST_FLOW_OK;
}

// Controlled parameters take the controller's values for the buffer's stream time.
void BeforeTransform(GstBaseTransform* trans, GstBuffer* buffer) {
  // Controllers work in stream time, so the timestamp is converted through the segment; a buffer
  // without a usable time leaves the values alone. Syncing goes through SetProperty, which takes
  // the object lock, so the lock must not be held here.
  const GstClockTime streamTime = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  if (GST_CLOCK_TIME_IS_VALID(streamTime)) gst_object_sync_values(GST_OBJECT(trans), streamTime);
}

// GStreamer counts nanoseconds and REFERENCE_TIME counts units of 100 ns: one frame at 25 per
// second, 40000000 ns, becomes 400000. An unset time becomes 0.
REFERENCE_TIME Hundreds(GstClockTime t) {
  return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<REFERENCE_TIME>(t / 100) : 0;
}

std::optional<PixelFormat> FormatOf(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_YUY2:
      return PixelFormat::kYuy2;
    case GST_VIDEO_FORMAT_YVYU:
      return PixelFormat::kYvyu;
    case GST_VIDEO_FORMAT_UYVY:
      return PixelFormat::kUyvy;
    case GST_VIDEO_FORMAT_I420:
      return PixelFormat::kI420;
    case GST_VIDEO_FORMAT_YV12:
      return PixelFormat::kYv12;
    case GST_VIDEO_FORMAT_NV12:
      return PixelFormat::kNv12;
    case GST_VIDEO_FORMAT_NV21:
      return PixelFormat::kNv21;
    case GST_VIDEO_FORMAT_Y42B:
      return PixelFormat::kY42b;
    case GST_VIDEO_FORMAT_Y444:
      return PixelFormat::kY444;
    case GST_VIDEO_FORMAT_Y41B:
      return PixelFormat::kY41b;
    case GST_VIDEO_FORMAT_GRAY8:
      return PixelFormat::kGray8;
    default:
      return std::nullopt;
  }
}

// The picture of a mapped frame, every plane checked to lie inside its mapping (a video meta may
// describe planes the buffer does not hold). `whole` tells whether the first plane also holds its
// last row's padding up to the stride, as the effect's frame of stride x height needs.
bool PictureOf(const GstVideoFrame& frame, PixelFormat format, PictureMemory* picture, bool* whole) {
  picture->format = format;
  picture->width = static_cast<uint32_t>(GST_VIDEO_FRAME_WIDTH(&frame));
  picture->height = static_cast<uint32_t>(GST_VIDEO_FRAME_HEIGHT(&frame));
  *whole = false;
  for (uint32_t i = 0; i < fx::host::PlaneCount(format); ++i) {
    const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i);
    const GstMapInfo& map = frame.meta != nullptr ? frame.map[i] : frame.map[0];
    auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i));
    auto* mapped = static_cast<uint8_t*>(map.data);
    const uint32_t rowBytes = fx::host::PlaneRowBytes(format, picture->width, i);
    const uint32_t rows = fx::host::PlaneRows(format, picture->height, i);
    if (stride <= 0 || static_cast<uint32_t>(stride) < rowBytes || data < mapped || rows == 0) return false;
    const auto offset = static_cast<uint64_t>(data - mapped);
    const uint64_t extent = uint64_t{static_cast<uint32_t>(stride)} * (rows - 1) + rowBytes;
    if (offset + extent > map.size) return false;
    if (i == 0) *whole = offset + uint64_t{static_cast<uint32_t>(stride)} * rows <= map.size;
    picture->plane[i] = data;
    picture->stride[i] = static_cast<uint32_t>(stride);
  }
  return true;
}

void NegotiateFor(GstTonavex* self, Lane& lane, const PictureLayout& layout, const GstVideoInfo& info) {
  const gint rateNum = GST_VIDEO_INFO_FPS_N(&info);
  const gint rateDen = GST_VIDEO_INFO_FPS_D(&info);
  if (lane.layout && lane.layout->width == layout.width && lane.layout->height == layout.height &&
      lane.layout->stride == layout.stride && lane.rateNum == rateNum && lane.rateDen == rateDen) {
    return;
  }
  // A variable frame rate (0/1) gives the media type no frame duration of its own.
  const bool rated = rateNum > 0 && rateDen > 0;
  lane.layout.reset();
  lane.effect->Negotiate(layout, rated ? static_cast<uint32_t>(rateNum) : 25u,
                         rated ? static_cast<uint32_t>(rateDen) : 1u);
  lane.layout = layout;
  lane.rateNum = rateNum;
  lane.rateDen = rateDen;
  GST_DEBUG_OBJECT(self, "negotiated %ux%u, stride %u", layout.width, layout.height, layout.stride);
}

// Processes the picture `in` into `out` (the same memory in place). YUY2 of an even width whose
// frame holds all its rows goes to the effect as it is; any other picture through a packed frame
// of its own, packed, processed in place and unpacked into `out`.
void ProcessPicture(GstTonavex* self, Session& session, const GstVideoInfo& info, const PictureMemory& in,
                    bool inWhole, const PictureMemory& out, bool outWhole, GstBuffer* input) {
  const REFERENCE_TIME start = Hundreds(GST_BUFFER_PTS(input));
  const bool inPlace = in.plane[0] == out.plane[0];
  const uint32_t width = in.width;
  const uint32_t height = in.height;
  if (fx::host::EffectTakesAsIs(in.format) && inWhole && in.stride[0] % 2 == 0) {
    const PictureLayout layout{width + (width & 1u), height, in.stride[0]};
    const auto bytes = static_cast<uint32_t>(layout.FrameBytes());
    if (inPlace && layout.FrameBytes() <= UINT32_MAX) {
      if ((width & 1u) != 0) {
        // An odd width: the last pixel is repeated into the padding pixel, as the command pads.
        for (uint32_t r = 0; r < height; ++r) {
          uint8_t* row = in.plane[0] + size_t{r} * in.stride[0];
          row[2 * width] = row[2 * width - 2];
        }
      }
      NegotiateFor(self, session.main, layout, info);
      session.main.effect->ProcessInPlace(in.plane[0], bytes, start);
      return;
    }
    if (!inPlace && outWhole && out.stride[0] == in.stride[0] && (width & 1u) == 0 &&
        layout.FrameBytes() <= UINT32_MAX) {
      NegotiateFor(self, session.main, layout, info);
      session.main.effect->ProcessInto(in.plane[0], out.plane[0], bytes, start,
                                       Hundreds(GST_BUFFER_DURATION(input)));
      return;
    }
  }
  // Bands of rows small enough for their packed rows to stay in the processor's cache between the
  // packing, the effect and the unpacking; the effect takes each band as a frame of its own (it
  // works row by row). A band that divides the height keeps one negotiation for every band.
  PictureLayout layout{fx::host::PackedPictureWidth(in.format, width), height, 0};
  layout.stride = 2 * layout.PackedWidth();
  const uint32_t step = fx::host::RowBandStep(in.format);
  uint32_t band = std::max<uint32_t>(kBandBytes / layout.stride / step, 1) * step;
  if (band >= height) {
    band = height;
  } else {
    for (uint32_t b = band; b >= std::max(step, band / 2); b -= step) {
      if (height % b == 0) {
        band = b;
        break;
      }
    }
  }
  const uint32_t bands = (height + band - 1) / band;
  // Bands [from, to) through one lane.
  auto run = [&, band, layout](Lane& lane, uint32_t from, uint32_t to) {
    lane.scratch.resize(size_t{layout.stride} * band);
    for (uint32_t b = from; b < to; ++b) {
      const uint32_t first = b * band;
      const uint32_t rows = std::min(band, height - first);
      const PictureLayout bandLayout{layout.width, rows, layout.stride};
      fx::host::PackRows(fx::host::RowBand(in, first, rows), bandLayout, lane.scratch.data(), 0, rows);
      // The effect sees the padded width, as the command gives it.
      NegotiateFor(self, lane, PictureLayout{layout.PackedWidth(), rows, layout.stride}, info);
      lane.effect->ProcessInPlace(lane.scratch.data(), static_cast<uint32_t>(bandLayout.FrameBytes()), start);
      fx::host::UnpackRows(lane.scratch.data(), bandLayout, fx::host::RowBand(out, first, rows), 0, rows);
    }
  };
  // A large picture in two halves at once: the upper on the helper's thread.
  const bool split = session.helper && bands >= 2 && layout.FrameBytes() >= kSplitBytes;
  const uint32_t half = split ? bands / 2 : 0;
  if (split) session.helper->Start([&run, half](Lane& lane) { run(lane, 0, half); });
  std::optional<std::string> helperError;
  try {
    run(session.main, half, bands);
  } catch (...) {
    if (split) session.helper->Wait();
    throw;
  }
  if (split) helperError = session.helper->Wait();
  if (helperError) throw HostError{fx::host::ErrorKind::kModule, *helperError};
}

GstFlowReturn TransformInPlace(GstBaseTransform* trans, GstBuffer* buffer) {
  GstTonavex* self = Self(trans);
  GstVideoFilter* filter = GST_VIDEO_FILTER(trans);
  Session* session = self->session;
  GstBuffer* input = self->copySource != nullptr ? self->copySource : buffer;
  self->copySource = nullptr;
  if (session == nullptr || !filter->negotiated) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The element has no negotiated format"), (nullptr));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  const bool inPlace = input == buffer;
  const char* formatName = GST_VIDEO_INFO_NAME(&filter->in_info);
  GstVideoFrame in;
  GstVideoFrame out;
  if (!gst_video_frame_map(&in, &filter->in_info, input, inPlace ? GST_MAP_READWRITE : GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("The buffer of %" G_GSIZE_FORMAT " bytes does not hold a %dx%d %s picture",
                       gst_buffer_get_size(input), GST_VIDEO_INFO_WIDTH(&filter->in_info),
                       GST_VIDEO_INFO_HEIGHT(&filter->in_info), formatName),
                      (nullptr));
    return GST_FLOW_ERROR;
  }
  if (!inPlace && !gst_video_frame_map(&out, &filter->out_info, buffer, GST_MAP_WRITE)) {
    gst_video_frame_unmap(&in);
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot map the output buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  GstFlowReturn result = GST_FLOW_OK;
  PictureMemory inPicture;
  PictureMemory outPicture;
  bool inWhole = false;
  bool outWhole = false;
  const bool inFits = PictureOf(in, self->format, &inPicture, &inWhole);
  if (inPlace) {
    outPicture = inPicture;
    outWhole = inWhole;
  }
  if (!inFits || (!inPlace && !PictureOf(out, self->format, &outPicture, &outWhole))) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("The buffer of %" G_GSIZE_FORMAT " bytes does not hold the %dx%d %s picture its video meta "
                       "describes",
                       gst_buffer_get_size(inFits ? buffer : input), GST_VIDEO_FRAME_WIDTH(&in),
                       GST_VIDEO_FRAME_HEIGHT(&in), formatName),
                      (nullptr));
    result = GST_FLOW_ERROR;
  } else {
    try {
      ApplyParams(self, *session);
      ProcessPicture(self, *session, filter->in_info, inPicture, inWhole, outPicture, outWhole, input);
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

void DropPool(GstTonavex* self) {
  if (self->pool == nullptr) return;
  gst_buffer_pool_set_active(self->pool, FALSE);
  gst_object_unref(self->pool);
  self->pool = nullptr;
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in_info, GstCaps* outcaps, GstVideoInfo* out_info) {
  GstTonavex* self = Self(filter);
  const std::optional<PixelFormat> format = FormatOf(GST_VIDEO_INFO_FORMAT(in_info));
  if (!format || GST_VIDEO_INFO_FORMAT(out_info) != GST_VIDEO_INFO_FORMAT(in_info)) return FALSE;
  self->format = *format;
  // The effect is negotiated at the next buffer, whose video meta gives the row layout.
  if (self->session != nullptr) {
    self->session->main.layout.reset();
    if (self->session->helper) self->session->helper->lane.layout.reset();
  }
  // Output buffers of the copy path: reused once downstream gives them back, never more at once
  // than downstream holds.
  DropPool(self);
  GstBufferPool* pool = gst_video_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, outcaps, static_cast<guint>(GST_VIDEO_INFO_SIZE(out_info)), 0, 0);
  if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
    gst_object_unref(pool);
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Cannot make the pool of output buffers"), (nullptr));
    return FALSE;
  }
  self->pool = pool;
  return TRUE;
}

gboolean Stop(GstBaseTransform* trans) {
  DropPool(Self(trans));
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
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && self->session != nullptr) {
    self->session->main.layout.reset();
    if (self->session->helper) self->session->helper->lane.layout.reset();
  }
  return result;
}

void LoadPreset(GstTonavex* self, const gchar* name) {
  if (name == nullptr || name[0] == '\0') return;
  if (!gst_preset_load_preset(GST_PRESET(self), name)) {
    GST_ELEMENT_WARNING(self, RESOURCE, NOT_FOUND, ("No preset \"%s\" of the tonavex element", name), (nullptr));
  }
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstTonavex* self = Self(object);
  if (id == PROP_PRESET) {
    GST_OBJECT_LOCK(self);
    g_free(self->preset);
    self->preset = g_value_dup_string(value);
    GST_OBJECT_UNLOCK(self);
    // The preset sets the properties it holds, as if they were given one by one.
    LoadPreset(self, g_value_get_string(value));
    return;
  }
  bool passthrough = false;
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
      self->enabled = g_value_get_boolean(value);
      passthrough = self->enabled == FALSE;
      break;
    case PROP_KERNEL:
      self->kernel = static_cast<GstTonavexKernel>(g_value_get_enum(value));
      break;
    case PROP_USE_STORED_SETTINGS:
      self->useStoredSettings = g_value_get_boolean(value);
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
  // Disabled, buffers pass as they are, without a copy or a call to the effect.
  if (id == PROP_ENABLED) gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), passthrough ? TRUE : FALSE);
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
      g_value_set_boolean(value, self->enabled);
      break;
    case PROP_KERNEL:
      g_value_set_enum(value, self->kernel);
      break;
    case PROP_USE_STORED_SETTINGS:
      g_value_set_boolean(value, self->useStoredSettings);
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
    case PROP_PRESET:
      g_value_set_string(value, self->preset);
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
  DropPool(self);
  g_free(self->module);
  g_free(self->registry);
  g_free(self->preset);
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
                       "Strength of the tone curve on the luma: positive raises the contrast, negative flattens it",
                       -64, 64, kDefaultIntensity, live));
  g_object_class_install_property(
      objectClass, PROP_VARIATION,
      g_param_spec_int("variation", "Variation", "Shape of the tone curve on the luma", -64, 64, kDefaultVariation,
                       live));
  g_object_class_install_property(
      objectClass, PROP_SCALE,
      g_param_spec_int("scale", "Scale", "Per cent of every row, counted from the right, that the effect processes",
                       0, 100, kDefaultScale, live));
  g_object_class_install_property(
      objectClass, PROP_ENABLED,
      g_param_spec_boolean("enabled", "Enabled", "Process the video; off, buffers pass through untouched", TRUE,
                           live));
  g_object_class_install_property(
      objectClass, PROP_KERNEL,
      g_param_spec_enum("kernel", "Kernel", "Row kernel of the effect, for diagnosis (applies at READY)",
                        GST_TYPE_TONAVEX_KERNEL, GST_TONAVEX_KERNEL_AUTO, atReady));
  g_object_class_install_property(
      objectClass, PROP_USE_STORED_SETTINGS,
      g_param_spec_boolean("use-stored-settings", "Use stored settings",
                           "At READY, take intensity, variation and scale from the settings store where they were "
                           "not set; off, the element's values alone count and the store is not read",
                           FALSE, atReady));
  g_object_class_install_property(
      objectClass, PROP_SAVE_SETTINGS,
      g_param_spec_boolean("save-settings", "Save settings",
                           "Store intensity, variation and scale in the settings store when the element goes to "
                           "NULL; off, the store is never written",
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
                          "Settings store folder for use-stored-settings and save-settings; unset, the user's "
                          "(TONAVEX_REGISTRY_DIR, else ~/.config/tonavex)",
                          nullptr, atReady));
  g_object_class_install_property(
      objectClass, PROP_PRESET,
      g_param_spec_string("preset", "Preset",
                          "Name of a preset (GstPreset) whose intensity, variation, scale and enabled are set",
                          nullptr, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_set_static_metadata(elementClass, "Tonavex video effect", "Filter/Effect/Video",
                                        "Tone curve on the luma of YUV video (the chroma follows the luma's change), "
                                        "by the Tonavex effect module",
                                        "The Tonavex developers");
  GstCaps* caps = gst_caps_from_string(
      GST_VIDEO_CAPS_MAKE("{ I420, YV12, NV12, NV21, Y42B, Y444, Y41B, YUY2, UYVY, YVYU, GRAY8 }"));
  gst_element_class_add_pad_template(elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);

  elementClass->change_state = ChangeState;
  transformClass->prepare_output_buffer = PrepareOutputBuffer;
  transformClass->before_transform = BeforeTransform;
  transformClass->transform_ip = TransformInPlace;
  transformClass->transform_ip_on_passthrough = FALSE;
  transformClass->stop = Stop;
  filterClass->set_info = SetInfo;
  filterClass->transform_frame = nullptr;
  filterClass->transform_frame_ip = nullptr;

  gst_type_mark_as_plugin_api(GST_TYPE_TONAVEX_KERNEL, static_cast<GstPluginAPIFlags>(0));
  GST_DEBUG_CATEGORY_INIT(gst_tonavex_debug, "tonavex", 0, "Tonavex video effect");
}

static void gst_tonavex_init(GstTonavex* self) {
  self->params = Params{};
  self->enabled = TRUE;
  self->given = 0;
  self->kernel = GST_TONAVEX_KERNEL_AUTO;
  self->useStoredSettings = FALSE;
  self->saveSettings = FALSE;
  self->module = nullptr;
  self->registry = nullptr;
  self->preset = nullptr;
  self->session = nullptr;
  self->pool = nullptr;
  self->copySource = nullptr;
  self->format = PixelFormat::kYuy2;
  // Writable buffers are processed where they are; the others into buffers of the element's pool.
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

gboolean gst_tonavex_register(GstPlugin* plugin) {
  // The lowest rank keeps the element out of automatic plugging, so it runs when a pipeline names
  // it.
  return gst_element_register(plugin, "tonavex", GST_RANK_NONE, GST_TYPE_TONAVEX);
}
