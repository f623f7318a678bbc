// The MLT filter tonavex (libmlttonavex.so): asks MLT for packed YUY2 (mlt_image_yuv422), the
// effect's own format, and processes each frame in place through the host library, with no
// conversion. The properties intensity, variation and scale are in the effect's own units and
// animatable (keyframe strings); enabled switches processing off. A property that is not set keeps
// the effect's stored setting, as the tonavex command does. Frames may come from several threads
// at once: each takes an effect object of its own from the filter's pool.
#include <framework/mlt.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "host/plugin_effect.h"

namespace {

using fx::host::HostError;
using fx::host::PluginEffect;

// The module, found from this plugin's own file (see its CMakeLists.txt).
std::string ModulePath() {
  return fx::host::PluginModulePath(reinterpret_cast<const void*>(&ModulePath), TONAVEX_MLT_MODULE_FROM_PLUGIN);
}

// The effect objects of one filter, each used by one frame at a time.
struct Pool {
  explicit Pool(fx::host::Module& m) : module(m) {}
  fx::host::Module& module;
  std::mutex lock;
  std::vector<std::unique_ptr<PluginEffect>> idle;
  bool reported = false;  // a failure is logged once per filter

  std::unique_ptr<PluginEffect> Take() {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!idle.empty()) {
        auto effect = std::move(idle.back());
        idle.pop_back();
        return effect;
      }
    }
    return std::make_unique<PluginEffect>(module);
  }
  void Give(std::unique_ptr<PluginEffect> effect) {
    std::lock_guard<std::mutex> guard(lock);
    idle.push_back(std::move(effect));
  }
};

// A property in the effect's units at this position, or nullopt when it is not set.
std::optional<int32_t> Animated(mlt_properties properties, const char* name, int position, int length) {
  if (mlt_properties_get(properties, name) == nullptr) return std::nullopt;
  const double v = mlt_properties_anim_get_double(properties, name, position, length);
  if (!std::isfinite(v) || v < -2147483648.0 || v > 2147483647.0) return std::nullopt;
  return static_cast<int32_t>(std::lround(v));
}

int GetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
  auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
  mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
  *format = mlt_image_yuv422;
  const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
  if (error != 0 || *image == nullptr || *format != mlt_image_yuv422 || *width <= 0 || *height <= 0) return error;

  mlt_service_lock(MLT_FILTER_SERVICE(filter));
  const int position = mlt_filter_get_position(filter, frame);
  const int length = mlt_filter_get_length2(filter, frame);
  const bool enabled = mlt_properties_get(properties, "enabled") == nullptr ||
                       mlt_properties_anim_get_int(properties, "enabled", position, length) != 0;
  fx::host::PluginParams params;
  params.intensity = Animated(properties, "intensity", position, length);
  params.variation = Animated(properties, "variation", position, length);
  params.scale = Animated(properties, "scale", position, length);
  mlt_service_unlock(MLT_FILTER_SERVICE(filter));
  if (!enabled) return 0;

  // Packed YUY2 rows of 2 × width bytes; an odd width (which MLT's profiles do not have) leaves its
  // last column as it is.
  const auto w = static_cast<uint32_t>(*width);
  const fx::host::PictureLayout layout{w & ~1u, static_cast<uint32_t>(*height), 2 * w};
  if (layout.width == 0) return 0;
  const double fps = mlt_profile_fps(mlt_service_profile(MLT_FILTER_SERVICE(filter)));
  const double seconds = fps > 0.0 ? mlt_frame_get_position(frame) / fps : 0.0;
  auto* pool = static_cast<Pool*>(filter->child);
  try {
    auto effect = pool->Take();
    effect->Process(*image, layout, params, static_cast<REFERENCE_TIME>(seconds * 1e7));
    pool->Give(std::move(effect));
  } catch (const HostError& e) {
    std::lock_guard<std::mutex> guard(pool->lock);
    if (!pool->reported) mlt_log_error(MLT_FILTER_SERVICE(filter), "the effect failed: %s\n", e.message.c_str());
    pool->reported = true;
  } catch (const std::bad_alloc&) {
    mlt_log_error(MLT_FILTER_SERVICE(filter), "out of memory\n");
  }
  return 0;
}

mlt_frame Process(mlt_filter filter, mlt_frame frame) {
  mlt_frame_push_service(frame, filter);
  mlt_frame_push_get_image(frame, GetImage);
  return frame;
}

void Close(mlt_filter filter) {
  delete static_cast<Pool*>(filter->child);
  filter->child = nullptr;
  filter->close = nullptr;
  filter->parent.close = nullptr;
  mlt_service_close(&filter->parent);
}

mlt_filter Init(mlt_profile, mlt_service_type, const char*, char*) {
  std::unique_ptr<Pool> pool;
  const std::string path = ModulePath();
  if (path.empty()) {
    mlt_log_error(nullptr, "[filter tonavex] no libtonavex.so where this plugin is installed (%s from its folder)\n",
                  TONAVEX_MLT_MODULE_FROM_PLUGIN);
    return nullptr;
  }
  try {
    pool = std::make_unique<Pool>(fx::host::SharedModule(path));
    pool->Give(pool->Take());  // the module can make an effect: fail here rather than on a frame
  } catch (const HostError& e) {
    mlt_log_error(nullptr, "[filter tonavex] %s\n", e.message.c_str());
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  mlt_filter filter = mlt_filter_new();
  if (filter == nullptr) return nullptr;
  filter->child = pool.release();
  filter->process = Process;
  filter->close = Close;
  return filter;
}

// The description melt -query shows: filter_tonavex.yml in MLT's data folder (installed), else
// beside this library (the build tree).
mlt_properties Metadata(mlt_service_type, const char*, void* data) {
  const auto* file = static_cast<const char*>(data);
  const char* dataDir = mlt_environment("MLT_DATA");
  if (dataDir != nullptr) {
    const std::string installed = std::string(dataDir) + "/tonavex/" + file;
    if (access(installed.c_str(), R_OK) == 0) return mlt_properties_parse_yaml(installed.c_str());
  }
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&Metadata), &info) != 0 && info.dli_fname != nullptr) {
    // The file itself, not the link in a repository folder of links (the build tree's).
    char real[PATH_MAX];
    std::string beside = realpath(info.dli_fname, real) != nullptr ? real : info.dli_fname;
    const size_t slash = beside.rfind('/');
    beside = (slash == std::string::npos ? std::string(".") : beside.substr(0, slash)) + "/" + file;
    if (access(beside.c_str(), R_OK) == 0) return mlt_properties_parse_yaml(beside.c_str());
  }
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
  MLT_REGISTER(mlt_service_filter_type, "tonavex", Init);
  MLT_REGISTER_METADATA(mlt_service_filter_type, "tonavex", Metadata, const_cast<char*>("filter_tonavex.yml"));
}
