// The tonavex commands. Each throws HostError for a failure the user must see and returns the
// exit status otherwise; messages go to standard error, results to standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effect_host.h"
#include "frame_io.h"

namespace fx::host {

// Options every command that touches the module or the store shares.
struct CommonOptions {
  std::string modulePath;   // --module; empty for the default
  std::string registryDir;  // --registry; empty keeps TONAVEX_REGISTRY_DIR as it is
};

struct ProcessOptions {
  std::string input = "-";
  std::string output = "-";
  InputOptions inputFormat;
  EffectParams params;
  Streaming streaming = Streaming::kBuffers;
  std::string kernel = "auto";
  uint32_t outputBufferBytes = 0;
  // Effect objects on successive frames (--threads); 0 for the default (DefaultFrameThreads).
  uint32_t threads = 0;
  bool quiet = false;
};

struct CurveOptions {
  EffectParams params;
  std::string svgPath;
  bool pairs = false;
};

struct SnapshotOptions {
  std::string input;
  std::string output;
  InputOptions inputFormat;
  EffectParams params;
  std::string kernel = "auto";
  uint64_t frame = 1;
  bool quiet = false;
};

struct TestPatternOptions {
  std::string output = "-";
  uint32_t width = 640;
  uint32_t height = 360;
  uint32_t frames = 48;
  uint32_t rateNum = 24;
  uint32_t rateDen = 1;
};

// Applies --registry and --kernel to the environment the module reads; before it is loaded.
void PrepareEnvironment(const CommonOptions& common, const std::string& kernel);

int RunProcess(const CommonOptions& common, const ProcessOptions& options);
int RunCurve(const CommonOptions& common, const CurveOptions& options);
int RunSnapshot(const CommonOptions& common, const SnapshotOptions& options);
int RunTestPattern(const TestPatternOptions& options);
int RunRegister(const CommonOptions& common, bool unregister);

// The settings store and the processor probe, through the project's own code.
int RunSettingsShow(const CommonOptions& common);
int RunSettingsSet(const CommonOptions& common, const std::vector<std::string>& assignments);
int RunCpu(const CommonOptions& common);
int RunRegistryExport(const CommonOptions& common);

}  // namespace fx::host
