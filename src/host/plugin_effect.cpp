/*
 * Lets a plugin run the effect on its host program's frames. An address inside the plugin leads to
 * the module's path, SharedModule loads that module or finds it in a process-wide map, and a
 * PluginEffect is built on it. The instance reads the stored settings first, tracks what it has
 * applied since, and compares the two when destroyed. The lock covers the map alone, so frames are
 * processed without it.
 */
#include "host/plugin_effect.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace fx::host {
namespace {

bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

}  // namespace

std::string PluginModulePath(const void* addressInPlugin, const char* moduleFromPlugin) {
  Dl_info info{};
  if (moduleFromPlugin == nullptr || dladdr(addressInPlugin, &info) == 0 || info.dli_fname == nullptr) return {};
  // Links are resolved before the folder is cut off: a plugin really at /opt/a/p.so with
  // "../b/m.so" gives /opt/b/m.so.
  const std::string plugin = RealPath(info.dli_fname);
  const size_t slash = plugin.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string module = plugin.substr(0, slash) + "/" + moduleFromPlugin;
  return Readable(module) ? RealPath(module) : std::string();
}

Module& SharedModule(const std::string& path) {
  static std::mutex lock;
  // Never freed: the module stays loaded until the process ends (see Module::~Module).
  static auto* modules = new std::map<std::string, std::unique_ptr<Module>>();
  std::lock_guard<std::mutex> guard(lock);
  // Two spellings of one file share a key, hence one Module.
  const std::string key = RealPath(path);
  auto found = modules->find(key);
  // A throwing load leaves no entry, so a later call tries again.
  if (found == modules->end()) found = modules->emplace(key, std::make_unique<Module>(path)).first;
  return *found->second;
}

PluginEffect::PluginEffect(Module& module) : effect_(module) {
  stored_ = effect_.Current();
  applied_ = stored_;
}

PluginEffect::~PluginEffect() {
  try {
    if (applied_.intensity != stored_.intensity || applied_.variation != stored_.variation ||
        applied_.scale != stored_.scale) {
      effect_.Restore(stored_);
    }
  } catch (const HostError&) {
    // The effect saves what it has; nothing more can be done about it here.
  }
}

void PluginEffect::Process(uint8_t* frame, const PictureLayout& layout, const PluginParams& params,
                           REFERENCE_TIME start) {
  EffectParams change;
  if (params.intensity && *params.intensity != applied_.intensity) change.intensity = params.intensity;
  if (params.variation && *params.variation != applied_.variation) change.variation = params.variation;
  if (params.scale && *params.scale != applied_.scale) change.scale = params.scale;
  if (change.intensity || change.variation || change.scale) {
    std::vector<std::string> warnings;  // values outside the declared ranges are the caller's choice
    effect_.Apply(change, &warnings);
    // Recorded only after Apply returns; if it throws, the next frame sends the values again.
    if (change.intensity) applied_.intensity = *change.intensity;
    if (change.variation) applied_.variation = *change.variation;
    if (change.scale) applied_.scale = *change.scale;
  }
  if (!layout_ || layout_->width != layout.width || layout_->height != layout.height ||
      layout_->stride != layout.stride) {
    // Cleared first, so a failed negotiation is repeated on the next frame.
    layout_.reset();
    effect_.Negotiate(layout, 25, 1);
    layout_ = layout;
  }
  effect_.ProcessInPlace(frame, static_cast<uint32_t>(layout.FrameBytes()), start);
}

}  // namespace fx::host
