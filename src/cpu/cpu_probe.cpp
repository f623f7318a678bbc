// The capability probe: which instruction-set extensions the processor can be trusted to run.

#include "cpu/cpu_info.h"
#include "platform/fault_guard.h"
#include "platform/lock.h"
#include "platform/processor.h"
#include "platform/services.h"

namespace fx::cpu {
namespace {

constexpr uint32_t kCheckAskOs = 0x40000000u;
constexpr int32_t kOsCodeXpAndLater = 10;

// Standard leaf 1 EDX and extended leaf EDX bits.
constexpr uint32_t kEdxTsc = 1u << 4;
constexpr uint32_t kEdxCmov = 1u << 15;
constexpr uint32_t kEdxMmx = 1u << 23;
constexpr uint32_t kEdxSse = 1u << 25;
constexpr uint32_t kEdxSse2 = 1u << 26;
constexpr uint32_t kEdxHtt = 1u << 28;
constexpr uint32_t kEcxOsxsave = 1u << 27;
constexpr uint32_t kEcxAvx = 1u << 28;
constexpr uint32_t kExtEdxCmov = 1u << 15;
constexpr uint32_t kExtEdxMmxExt = 1u << 22;
constexpr uint32_t kExtEdx3dNowExt = 1u << 30;
constexpr uint32_t kExtEdx3dNow = 1u << 31;

// Leaf 7 (subleaf 0) EBX bits.
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint32_t kLeaf7EbxAvx512F = 1u << 16;
constexpr uint32_t kLeaf7EbxAvx512Bw = 1u << 30;

// XCR0 bits the operating system sets when it saves the state on a context switch.
constexpr uint64_t kXcr0SseAvx = 0x06;  // bits 1, 2: XMM and the upper halves of YMM
constexpr uint64_t kXcr0Avx512 = 0xE0;  // bits 5, 6, 7: opmask, upper halves of ZMM0-15, ZMM16-31

// Vendor gates of the override fields.
constexpr uint32_t kGateIntelAmd = CPUV_INTEL | CPUV_AMD;
constexpr uint32_t kGateStandard = CPUV_INTEL | CPUV_TRANSMETA | CPUV_CYRIX | CPUV_CENTAUR | CPUV_AMD;
constexpr uint32_t kGate3dNow = CPUV_AMD | CPUV_CYRIX | CPUV_CENTAUR;

// Extracts one two-bit override mode: a check word of 0x00200000 with shift 20 gives 2, which
// switches SSE2 off.
int32_t Field(uint32_t check, uint32_t shift) noexcept {
  return static_cast<int32_t>((check >> shift) & 3u);
}

// Held from reading the processor mask to restoring it, so that a walk never saves the narrowed
// mask of another walk as the one to restore.
platform::Lock g_affinityWalkLock;

// A row runs when one of its `needs` bits is set in the feature word; a fault then removes all of
// `clearOnFault`, which may be wider.
struct ExecutionTest {
  uint32_t needs;  // 0: always runs
  platform::TestInstruction instruction;
  uint32_t clearOnFault;
};

// Rows run from top to bottom. A fault in the 3DNow! prefetch also takes the extended bit, and a
// fault in emms takes MMX with all the SIMD extensions listed here.
constexpr ExecutionTest kExecutionTests[] = {
    {CPUF_SSE2, platform::TestInstruction::kPaddq, CPUF_SSE2},
    {CPUF_SSE, platform::TestInstruction::kOrps, CPUF_SSE},
    {CPUF_MMXEXT, platform::TestInstruction::kPrefetchT0, CPUF_MMXEXT},
    {CPUF_3DNOWEXT, platform::TestInstruction::kPswapd, CPUF_3DNOWEXT},
    {CPUF_3DNOW, platform::TestInstruction::kPrefetch3dNow, CPUF_3DNOW | CPUF_3DNOWEXT},
    {0, platform::TestInstruction::kEmms,
     CPUF_MMX | CPUF_MMXEXT | CPUF_SSE | CPUF_SSE2 | CPUF_3DNOW | CPUF_3DNOWEXT},
    {CPUF_CMOV, platform::TestInstruction::kCmove, CPUF_CMOV},
    {CPUF_FCMOV, platform::TestInstruction::kFcmovb, CPUF_FCMOV},
    {CPUF_TSC, platform::TestInstruction::kRdtsc, CPUF_TSC},
};

struct TestContext {
  platform::Processor* processor;
  platform::TestInstruction instruction;
};

void RunTestInstruction(void* context) noexcept {
  auto* ctx = static_cast<TestContext*>(context);
  ctx->processor->ExecuteTest(ctx->instruction);
}

struct VectorStateContext {
  platform::Processor* processor;
  uint64_t xcr0;
  uint32_t leaf7Ebx;
};

void ReadVectorState(void* context) noexcept {
  auto* ctx = static_cast<VectorStateContext*>(context);
  ctx->xcr0 = ctx->processor->ReadExtendedControl(0);
  uint32_t regs[4] = {};
  ctx->processor->Cpuid(7, regs);
  ctx->leaf7Ebx = regs[1];
}

}  // namespace

CCpuInfo::CCpuInfo(uint32_t check, OsCodeQuery osCode) noexcept : osCode_(osCode) {
  Identify();

  features = 0;
  if (leaf1Edx & kEdxMmx) features |= CPUF_MMX;
  if (leaf1Edx & kEdxTsc) features |= CPUF_TSC;

  ApplyOverride(Field(check, 22), CPUF_HTT, CPUV_INTEL_P4, kEdxHtt);
  ProbeHyperThreading();

  ApplyOverride(Field(check, 20), CPUF_SSE2, kGateIntelAmd, kEdxSse2);
  ApplyOverride(Field(check, 18), CPUF_SSE | CPUF_MMXEXT, kGateStandard, kEdxSse);
  ApplyOverride(Field(check, 16), CPUF_CMOV | CPUF_FCMOV, kGateStandard, kEdxCmov);

  ApplyExtOverride(Field(check, 14), CPUF_CMOV, CPUV_AMD, kExtEdxCmov);
  ApplyExtOverride(Field(check, 12), CPUF_MMXEXT, CPUV_AMD, kExtEdxMmxExt);
  ApplyExtOverride(Field(check, 10), CPUF_3DNOWEXT, CPUV_AMD, kExtEdx3dNowExt);
  ApplyExtOverride(Field(check, 8), CPUF_3DNOW, kGate3dNow, kExtEdx3dNow);

  if ((vendorClass & CPUV_AMD) && (vendorClass & (CPUV_AMD_ATHLON | CPUV_AMD_DURON))) {
    features |= CPUF_AMD_K7;
  }

  if (check & kCheckAskOs) CheckOsSupport();

  VerifyByExecution();
  ProbeVectorState();
}

// Mode 2 clears the bits. Mode 1 skips the vendor gate but still needs the CPUID bit, so it cannot
// claim a feature the processor does not report. Modes 0 and 3 need both the gate and the CPUID
// bit.
void CCpuInfo::ApplyOverride(int32_t mode, uint32_t bits, uint32_t gate, uint32_t cpuidMask) noexcept {
  if (mode == 2) {
    features &= ~bits;
  } else if (mode == 1) {
    if (leaf1Edx & cpuidMask) features |= bits;
  } else if ((vendorClass & gate) && (leaf1Edx & cpuidMask)) {
    features |= bits;
  }
}

// Follows the same modes as ApplyOverride, but tests the EDX word of the extended leaf.
void CCpuInfo::ApplyExtOverride(int32_t mode, uint32_t bits, uint32_t gate, uint32_t cpuidMask) noexcept {
  if (mode == 2) {
    features &= ~bits;
  } else if (mode == 1) {
    if (extFeatures & cpuidMask) features |= bits;
  } else if ((vendorClass & gate) && (extFeatures & cpuidMask)) {
    features |= bits;
  }
}

void CCpuInfo::ProbeHyperThreading() noexcept {
  if (!(features & CPUF_HTT) || leaf1Ebx == 0) return;
  const uint32_t count = (leaf1Ebx >> 16) & 0xFF;
  // The count less one serves as a mask for the sibling part of the APIC ID: 2 logical processors
  // give mask 1, and 4 give mask 3. A count of 0 gives mask 0, which no ID can match.
  const uint32_t siblingMask = count == 0 ? 0 : (count - 1) & 0xFF;

  platform::Processor& processor = *platform::GetServices().processor;
  platform::LockGuard lock(g_affinityWalkLock);

  platform::ProcessorMask processMask = 0;
  // Nothing has been narrowed yet, so returning here leaves no mask to restore.
  if (!processor.GetAffinity(&processMask)) return;

  // Shifting out bit 31 makes `bit` 0, which is below any mask; without the first test the loop
  // would then never end.
  for (uint32_t bit = 1; bit != 0 && bit <= processMask; bit <<= 1) {
    if (!(processMask & bit)) continue;
    if (!processor.SetAffinity(bit)) continue;
    // CPUID answers for the processor the thread is running on, so the thread is pinned and gives
    // up its time slice before the read.
    processor.YieldTimeSlice();
    uint32_t regs[4] = {};
    processor.Cpuid(1, regs);
    const uint32_t apicId = regs[1] >> 24;
    // A non-zero sibling part means a second logical processor of a package is in use. With mask
    // 1, IDs 0 and 2 set nothing, while ID 1 sets the flag.
    if (apicId & siblingMask) {
      features |= CPUF_HT_ACTIVE;
      // Leaves the loop and not the method, so that the process mask is still restored below.
      break;
    }
  }

  (void)processor.SetAffinity(processMask);
}

void CCpuInfo::CheckOsSupport() noexcept {
  // A null query or any other system code leaves the features as CPUID and the overrides made
  // them.
  if (osCode_ == nullptr || osCode_() != kOsCodeXpAndLater) return;
  platform::Processor& processor = *platform::GetServices().processor;

  // The query is looked up with each question; once it cannot be found nothing more is asked.
  if ((features & (CPUF_MMXEXT | CPUF_SSE)) == (CPUF_MMXEXT | CPUF_SSE)) {
    bool present = false;
    if (!processor.LookUpProcessorFeature(platform::kFeatureSseInstructions, &present)) return;
    if (!present) features &= ~(CPUF_MMXEXT | CPUF_SSE);
  }
  if (features & CPUF_3DNOW) {
    bool present = false;
    if (!processor.LookUpProcessorFeature(platform::kFeature3dNowInstructions, &present)) return;
    if (!present) features &= ~(CPUF_3DNOW | CPUF_3DNOWEXT);
  }
}

void CCpuInfo::VerifyByExecution() noexcept {
  const platform::Services& services = platform::GetServices();
  for (const ExecutionTest& test : kExecutionTests) {
    // The current feature word is tested, so a bit cleared by an earlier row also skips the later
    // rows that need it.
    if (test.needs != 0 && !(features & test.needs)) continue;
    TestContext context{services.processor, test.instruction};
    if (!services.faultGuard->Run(&RunTestInstruction, &context)) features &= ~test.clearOnFault;
  }
}

// The wider extensions: reported by leaf 7, and their state saved by the operating system, which
// XGETBV tells where leaf 1 reports OSXSAVE (without it the instruction faults). A fault while
// reading leaves them all unset.
void CCpuInfo::ProbeVectorState() noexcept {
  vectors = 0;
  if (!(features & CPUF_SSE2) || maxStdLeaf < 7) return;
  if ((leaf1Ecx & (kEcxOsxsave | kEcxAvx)) != (kEcxOsxsave | kEcxAvx)) return;
  const platform::Services& services = platform::GetServices();
  VectorStateContext context{services.processor, 0, 0};
  if (!services.faultGuard->Run(&ReadVectorState, &context)) return;
  if ((context.xcr0 & kXcr0SseAvx) != kXcr0SseAvx) return;
  if (context.leaf7Ebx & kLeaf7EbxAvx2) vectors |= CPUX_AVX2;
  if ((context.leaf7Ebx & (kLeaf7EbxAvx512F | kLeaf7EbxAvx512Bw)) == (kLeaf7EbxAvx512F | kLeaf7EbxAvx512Bw) &&
      (context.xcr0 & kXcr0Avx512) == kXcr0Avx512) {
    vectors |= CPUX_AVX512BW;
  }
}

}  // namespace fx::cpu
