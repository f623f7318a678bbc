// The effect as a plugin inside another program drives it (the frei0r plugin, the MLT filter):
// one module per process, found from the plugin's own file; one effect object per filter instance, whose
// stored settings are the defaults of the parameters the program leaves alone and are kept
// unchanged when the instance goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/effect_host.h"
#include "host/host_error.h"

namespace fx::host {

// Where a plugin finds libtonavex.so: at `moduleFromPlugin`, relative to the folder of the plugin's
// own file (`addressInPlugin` is any address inside it), as the plugin's build defines it with
// fx_find_module_from: installed, the module's private folder; in the build tree, the link to the
// build's module at the same place. The path is returned resolved; empty when no module is there.
std::string PluginModulePath(const void* addressInPlugin, const char* moduleFromPlugin);

// The module of `path`, loaded once per process and kept. Throws HostError when it cannot be loaded.
Module& SharedModule(const std::string& path);

// Parameters in the effect's own units; unset ones keep the stored settings.
struct PluginParams {
  std::optional<int32_t> intensity;
  std::optional<int32_t> variation;
  std::optional<int32_t> scale;
};

class PluginEffect {
 public:
  // Creates the effect (throws HostError).
  explicit PluginEffect(Module& module);
  // Puts the stored settings back so that the effect saves them unchanged.
  ~PluginEffect();
  PluginEffect(const PluginEffect&) = delete;
  PluginEffect& operator=(const PluginEffect&) = delete;

  // What the effect loaded from its settings when it was created.
  const ParamValues& Stored() const { return stored_; }

  // Processes one packed YUY2 frame in place with these parameters: only the ones that differ from
  // what the effect has are passed on, and the stream is negotiated again when the layout changes.
  // Throws HostError.
  void Process(uint8_t* frame, const PictureLayout& layout, const PluginParams& params, REFERENCE_TIME start);

 private:
  Effect effect_;
  ParamValues stored_;
  ParamValues applied_;
  std::optional<PictureLayout> layout_;
};

}  // namespace fx::host
