// The tonavex commands. Each throws HostError for a failure the user must see and returns the
// exit status otherwise; messages go to standard error, results to standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/exit_status.h"
#include "host/effect_host.h"
#include "io/frame_io.h"

namespace fx::host {

// Options every command that touches the module or the store shares.
struct CommonOptions {
  std::string modulePath;   // --module; empty for the default
  std::string registryDir;  // --registry; empty keeps TONAVEX_REGISTRY_DIR as it is
};

// -y / -n: whether an existing output file is replaced (the default) or the command refuses.
enum class Overwrite { kDefault, kYes, kNo };

struct ProcessOptions {
  std::string input = "-";
  std::string output = "-";
  InputOptions inputFormat;
  EffectParams params;
  Streaming streaming = Streaming::kInPlace;
  std::string kernel = "auto";
  uint32_t outputBufferBytes = 0;
  // Effect objects on successive frames (--threads); 0 for the default (DefaultFrameThreads).
  uint32_t threads = 0;
  bool quiet = false;
  bool save = false;  // keep the parameters in the settings store, as a player does
  Overwrite overwrite = Overwrite::kDefault;
};

struct CurveOptions {
  EffectParams params;
  std::string kernel = "auto";
  std::string svgPath;
  bool pairs = false;
  Overwrite overwrite = Overwrite::kDefault;
};

// The colour matrix of a snapshot's RGB picture.
enum class Matrix { kAuto, kBt601, kBt709 };

struct SnapshotOptions {
  std::string input;
  std::string output;
  InputOptions inputFormat;
  EffectParams params;
  std::string kernel = "auto";
  int64_t frame = 1;
  bool quiet = false;
  bool split = false;  // the Scale split view of the processed frame alone
  Matrix matrix = Matrix::kAuto;
  Overwrite overwrite = Overwrite::kDefault;
};

struct TestPatternOptions {
  std::string output = "-";
  uint32_t width = 640;
  uint32_t height = 360;
  uint32_t frames = 48;
  uint32_t rateNum = 24;
  uint32_t rateDen = 1;
  Overwrite overwrite = Overwrite::kDefault;
};

// What the commands that create an effect need of the settings store. The store library supplies
// it (MakeSettingsAccess), so that the effect commands use nothing of the module but its headers.
class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;
  // Before the module is loaded: points it at the store itself when `keep`, else at a private
  // copy of it (a PrivateFolder), removed again with this object or by a stopping signal, so that
  // the effect starts from the stored settings and whatever it saves is dropped.
  virtual void Use(bool keep) = 0;
  // After an effect that ran against the store itself was released: nullopt when the store holds
  // `values`, else a warning that names the store and the reason.
  virtual std::optional<std::string> NotStored(const ParamValues& values) = 0;
};
std::unique_ptr<SettingsAccess> MakeSettingsAccess();

// The row kernel `effect` runs, as the module decided it, for --kernel `requested` ("auto", "mmx",
// "mmx:sse2", ...): "scalar", or "mmx (<variant>)" with a note when the variant asked for cannot run.
std::string KernelInUse(Effect& effect, const std::string& requested);
// The row kernel an effect object of the module (--module) chooses here, made against a private
// copy of the store.
std::optional<Effect::RowKernelReport> ModuleRowKernel(const CommonOptions& common, SettingsAccess& store);

// The effect's settings key, named by the same function as the module names it.
std::string EffectKeyPath();

// Refuses (HostError) an existing output file under Overwrite::kNo; standard output never counts.
void CheckOverwrite(const std::string& path, Overwrite overwrite);

// Applies --registry and --kernel to the environment the module reads; before it is loaded.
void PrepareEnvironment(const CommonOptions& common, const std::string& kernel);

int RunProcess(const CommonOptions& common, const ProcessOptions& options, SettingsAccess& store);
int RunCurve(const CommonOptions& common, const CurveOptions& options, SettingsAccess& store);
int RunSnapshot(const CommonOptions& common, const SnapshotOptions& options, SettingsAccess& store);
int RunTestPattern(const TestPatternOptions& options);
int RunRegister(const CommonOptions& common, bool unregister);

// The settings store and the processor probe, through the project's own code.
// The user's Scale, Intensity and Variation; `all` adds their stored words and the tuning values.
int RunSettingsShow(const CommonOptions& common, bool all);
// Values outside the effect's ranges are refused unless `raw`, which stores each number as it is
// (Intensity and Variation without their offset).
int RunSettingsSet(const CommonOptions& common, const std::vector<std::string>& assignments, bool raw);
// Removes the stored Scale, Intensity and Variation of the user.
int RunSettingsReset(const CommonOptions& common);
int RunCpu(const CommonOptions& common, SettingsAccess& store);
int RunRegistryExport(const CommonOptions& common);

}  // namespace fx::host
