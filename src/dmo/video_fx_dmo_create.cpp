// The constructor of CVideoFxDmo that resolves its values itself: the settings key path from the
// registry root, "Merit" from that key, and the row kernel from the processor probe.
#include <new>

#include "cpu/cpu_info.h"
#include "dmo/video_fx_dmo.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "settings/registry_root.h"
#include "settings/settings_key.h"

namespace fx::dmo {

CVideoFxDmo::CVideoFxDmo(uint32_t paramCount, const char* className) noexcept
    : CVideoFxDmo(paramCount, nullptr, 0, effect::RowKernelChoice{}) {
  if (!Constructed()) return;

  // The lookup's result is not examined: a root it cannot deliver leaves the buffer empty.
  char root[kKeyPathCapacity] = {};
  settings::ResolveRegistryRoot(4, root, kKeyPathCapacity - 1, true);
  root[kKeyPathCapacity - 1] = '\0';
  ComposeKeyPath(root, className, keyPath_);

  {
    settings::CSettingsKey key(keyPath_, platform::kKeyAllAccess);
    key.ReadDword("Merit", merit_, 0);
  }

  const cpu::CCpuInfo* info = new (std::nothrow) cpu::CCpuInfo();
  const uint32_t features = info != nullptr ? info->features : 0;
  delete info;
  // Diagnosis override of the processor's choice.
  char value[32] = {};
  const uint32_t length =
      platform::GetServices().environment->GetVariable(effect::kKernelEnvironmentVariable, value, sizeof value);
  SetKernel(effect::ChooseRowKernel(features, length > 0 && length < sizeof value ? value : nullptr));
}

}  // namespace fx::dmo
