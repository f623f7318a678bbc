// The probe as the base object runs it: "CPUCHECK" and the operating-system code from the settings.
#include "cpu/cpu_info.h"
#include "settings/registry_root.h"

namespace fx::cpu {

CCpuInfo::CCpuInfo() noexcept
    : CCpuInfo(settings::ReadRootDword("CPUCHECK", 0, false), &settings::GetOsCode) {}

}  // namespace fx::cpu
