// Processor identification: the raw CPUID results the capability rules need, the vendor and, for
// Intel and AMD processors, the generation.
#include <cstring>

#include "cpu/cpu_info.h"
#include "platform/fault_guard.h"
#include "platform/processor.h"
#include "platform/services.h"

namespace fx::cpu {
namespace {

// Fills the processor record from CPUID and turns the vendor string and signatures into a vendor
// class. Identify clears the earlier class and leaf values, has the fault guard run ReadLeaves
// over an IdentifyContext, then picks the class by vendor. IntelClass and AmdClass work from the
// stored record alone, so they must come after the reads.
constexpr uint32_t kExtLeafMax = 0x80000000u;
constexpr uint32_t kExtLeafFeatures = 0x80000001u;

struct IdentifyContext {
  platform::Processor* processor;
  CCpuInfo* info;
};

// Reads the leaves into the record one by one, so that a fault keeps what was stored before it.
void ReadLeaves(void* context) noexcept {
  auto* ctx = static_cast<IdentifyContext*>(context);
  CCpuInfo& info = *ctx->info;
  uint32_t regs[4] = {};

  ctx->processor->Cpuid(0, regs);
  info.maxStdLeaf = regs[0];
  // CPUID returns the vendor text in the order EBX, EDX, ECX, so regs[3] is copied before regs[2]:
  // "Genu", "ineI", "ntel".
  std::memcpy(info.vendor, &regs[1], 4);
  std::memcpy(info.vendor + 4, &regs[3], 4);
  std::memcpy(info.vendor + 8, &regs[2], 4);
  info.vendor[12] = '\0';

  if (info.maxStdLeaf >= 1) {
    ctx->processor->Cpuid(1, regs);
    info.signature = regs[0];
    info.leaf1Ebx = regs[1];
    info.leaf1Ecx = regs[2];
    info.leaf1Edx = regs[3];
  }

  ctx->processor->Cpuid(kExtLeafMax, regs);
  info.maxExtLeaf = regs[0];

  // Leaf 0x80000001 is read only when the processor reports it; otherwise both extended fields
  // keep the zeros Identify stored.
  if (info.maxExtLeaf >= kExtLeafFeatures) {
    ctx->processor->Cpuid(kExtLeafFeatures, regs);
    info.extSignature = regs[0];
    info.extFeatures = regs[3];
  }
}

// Adds at most one generation bit to the plain Intel bit. Signature 0x673 gives family 6, model 7,
// hence CPUV_INTEL_PIII.
uint32_t IntelClass(const CCpuInfo& info) noexcept {
  uint32_t vendorClass = CPUV_INTEL;
  if (info.maxStdLeaf == 0) return vendorClass;
  const uint32_t family = (info.signature >> 8) & 0xF;
  const uint32_t model = (info.signature >> 4) & 0xF;
  if (family == 15) {
    // Family 15 counts as this generation only while the extended family, bits 20 to 27, is zero.
    if (((info.signature >> 20) & 0xFF) == 0) vendorClass |= CPUV_INTEL_P4;
  } else if (family == 6) {
    if (model >= 7) {
      vendorClass |= CPUV_INTEL_PIII;
    } else if (model >= 3) {
      vendorClass |= CPUV_INTEL_PII;
    }
  }
  return vendorClass;
}

// The standard and extended signatures must agree: 0x58C with 0x68C gives family 5, generation 6,
// model 8, hence CPUV_AMD_K6_2. An extended signature left at 0 by a fault keeps only the plain
// AMD bit.
uint32_t AmdClass(const CCpuInfo& info) noexcept {
  uint32_t vendorClass = CPUV_AMD;
  if (info.maxExtLeaf < kExtLeafFeatures) return vendorClass;
  const uint32_t family = (info.signature >> 8) & 0xF;
  const uint32_t model = (info.signature >> 4) & 0xF;
  const uint32_t generation = (info.extSignature >> 8) & 0xF;
  if (family == 5 && generation == 6) {
    if (model == 6 || model == 7) {
      vendorClass |= CPUV_AMD_K6;
    } else if (model == 8) {
      vendorClass |= CPUV_AMD_K6_2;
    } else if (model == 9) {
      vendorClass |= CPUV_AMD_K6_III;
    }
  } else if (family == 6 && generation == 7) {
    if (model == 3) {
      vendorClass |= CPUV_AMD_DURON;
    } else if (model == 1 || model == 2 || model == 4 || model == 6 || model == 7) {
      vendorClass |= CPUV_AMD_ATHLON;
    }
  }
  return vendorClass;
}

}  // namespace

int32_t CCpuInfo::CompareVendor(const char* a, const char* b, uint32_t n) noexcept {
  // Equal pointers, two nulls included, compare equal before the null test; a single null gives
  // -1.
  if (n == 0 || a == b) return 0;
  if (a == nullptr || b == nullptr) return -1;
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return -1;
    if (a[i] == '\0') return 0;
  }
  return 0;
}

void CCpuInfo::Identify() noexcept {
  vendorClass = 0;
  maxStdLeaf = 0;
  signature = 0;
  leaf1Ebx = 0;
  leaf1Edx = 0;
  maxExtLeaf = 0;
  extSignature = 0;
  extFeatures = 0;
  std::memset(vendor, 0, sizeof vendor);

  // Without a processor binding the stand-in answers as a processor without CPUID.
  const platform::Services& services = platform::GetServices();
  if (!services.processor->CanToggleFlagsBit21()) return;

  IdentifyContext context{services.processor, this};
  // A fault ends the reads; identification goes on with what was stored.
  (void)services.faultGuard->Run(&ReadLeaves, &context);

  // If leaf 0 faulted, the vendor is still all zeros, matches none of these strings, and
  // vendorClass stays 0.
  if (CompareVendor(vendor, "GenuineIntel", 12) == 0) {
    vendorClass = IntelClass(*this);
  } else if (CompareVendor(vendor, "AuthenticAMD", 12) == 0) {
    vendorClass = AmdClass(*this);
  } else if (CompareVendor(vendor, "GenuineTMx86", 12) == 0) {
    vendorClass = CPUV_TRANSMETA;
  } else if (CompareVendor(vendor, "CentaurHauls", 12) == 0) {
    vendorClass = CPUV_CENTAUR;
  } else if (CompareVendor(vendor, "CyrixInstead", 12) == 0) {
    vendorClass = CPUV_CYRIX;
  }
}

}  // namespace fx::cpu
