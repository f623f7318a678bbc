// The constructor of CVideoFxDmo that resolves its values itself: the settings key path from the
// registry root, "Merit" from that key, and the row kernel from the processor probe.
#include <new>

#include "cpu/cpu_info.h"
#include "dmo/video_fx_dmo.h"
#include "platform/registry.h"
#include "settings/registry_root.h"
#include "settings/settings_key.h"

namespace fx::dmo {

CVideoFxDmo::CVideoFxDmo(uint32_t paramCount, const char* className) noexcept
    : CVideoFxDmo(paramCount, nullptr, 0, false) {
  if (!Constructed()) return;

  // The path is as long as the root needs: any root the environment can hold names the key.
  const size_t length = settings::ComposeSettingsKeyPath(className, nullptr, 0);
  char* path = new (std::nothrow) char[length + 1]();
  delete[] keyPath_;
  keyPath_ = path;
  if (keyPath_ == nullptr) {
    // Creation fails with E_OUTOFMEMORY; nothing stays allocated.
    delete[] paramInfo_;
    paramInfo_ = nullptr;
    return;
  }
  settings::ComposeSettingsKeyPath(className, keyPath_, length + 1);

  {
    settings::CSettingsKey key(keyPath_, platform::kKeyAllAccess);
    key.ReadDword("Merit", merit_, 0);
  }

  const cpu::CCpuInfo* info = new (std::nothrow) cpu::CCpuInfo();
  useMmx_ = info != nullptr && (info->features & cpu::CPUF_MMX) != 0 ? 1 : 0;
  delete info;
  rowKernel_ = useMmx_ ? &CVideoFxDmo::ProcessRowMmx : &CVideoFxDmo::ProcessRowScalar;
}

}  // namespace fx::dmo
