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

  // The path is as long as the root needs: any root the environment can hold names the key.
  const size_t pathLength = settings::ComposeSettingsKeyPath(className, nullptr, 0);
  char* path = new (std::nothrow) char[pathLength + 1]();
  delete[] keyPath_;
  keyPath_ = path;
  if (keyPath_ == nullptr) {
    // Creation fails with E_OUTOFMEMORY; nothing stays allocated.
    delete[] paramInfo_;
    paramInfo_ = nullptr;
    return;
  }
  settings::ComposeSettingsKeyPath(className, keyPath_, pathLength + 1);

  {
    settings::CSettingsKey key(keyPath_, platform::kKeyAllAccess);
    key.ReadDword("Merit", merit_, 0);
  }

  const cpu::CCpuInfo* info = new (std::nothrow) cpu::CCpuInfo();
  effect::ProcessorSupport support;
  if (info != nullptr) support = effect::ProcessorSupport{info->features, info->vectors};
  delete info;
  // Diagnosis override of the processor's choice.
  char value[32] = {};
  const uint32_t length =
      platform::GetServices().environment->GetVariable(effect::kKernelEnvironmentVariable, value, sizeof value);
  SetKernel(effect::ChooseRowKernel(support, length > 0 && length < sizeof value ? value : nullptr));
}

}  // namespace fx::dmo
