// The probe and the fault guard on the machine the tests run on.
#include <gtest/gtest.h>
#include <signal.h>

#include <cfenv>
#include <cstdint>
#include <string>

#include "cpu/cpu_info.h"
#include "illegal_instruction.h"
#include "machine/machine_support.h"

namespace fx::cpu {
namespace {

using platform::LinuxFaultGuardInstance;
using platform::LinuxProcessorInstance;

// The simulated probe cases show the operating-system check putting its questions for code 10 and
// none for code 6.
int32_t OsCode10() noexcept { return 10; }

TEST(MachineProbe, ReportsMmxAndSse2) {
  platform::ScopedServices services(machine::WithMachineProcessor());
  if (!LinuxProcessorInstance().CanToggleFlagsBit21()) GTEST_SKIP() << "no CPUID on this processor";
  const CCpuInfo info(0, nullptr);
  EXPECT_NE(info.features & CPUF_MMX, 0u) << std::hex << info.features;
  EXPECT_NE(info.features & CPUF_SSE2, 0u) << std::hex << info.features;
  EXPECT_NE(info.vendor[0], '\0');

  // The system supports what the processor has, so asking it takes nothing away.
  const CCpuInfo asked(0x40000000, &OsCode10);
  EXPECT_EQ(asked.features, info.features);
}

// The skip condition is the reverse of the one above, so on a given processor one of the two tests
// does the checking.
TEST(MachineProbe, WithoutCpuidFindsNothing) {
  platform::ScopedServices services(machine::WithMachineProcessor());
  if (LinuxProcessorInstance().CanToggleFlagsBit21()) GTEST_SKIP() << "this processor has CPUID";
  const CCpuInfo info(0, nullptr);
  EXPECT_EQ(info.features, 0u);
  EXPECT_EQ(info.vendorClass, 0u);
}

TEST(MachineProbe, AffinityWalkRestoresTheThreadMask) {
  platform::ScopedServices services(machine::WithMachineProcessor());
  platform::ProcessorMask before = 0;
  ASSERT_TRUE(LinuxProcessorInstance().GetAffinity(&before));
  const CCpuInfo info(0x00400000, nullptr);  // HTT trusted on every vendor: the walk runs
  platform::ProcessorMask after = 0;
  ASSERT_TRUE(LinuxProcessorInstance().GetAffinity(&after));
  EXPECT_EQ(after, before);
  // The skip comes after the comparison, so a changed mask fails the test even where the walk did
  // not run.
  if (!(info.features & CPUF_HTT) || info.leaf1Ebx == 0) GTEST_SKIP() << "no HTT: the walk did not run";
}

TEST(MachineAffinity, ConfineAndRestore) {
  platform::LinuxProcessor& processor = LinuxProcessorInstance();
  platform::ProcessorMask original = 0;
  ASSERT_TRUE(processor.GetAffinity(&original));
  ASSERT_NE(original, 0u);
  // Keeps the lowest set bit, a processor the thread is allowed on. For 0b1100, ~original + 1 ends
  // in 0100 and the AND gives 0b0100. A zero mask would give zero, hence the check above.
  const platform::ProcessorMask lowest = original & (~original + 1);
  ASSERT_TRUE(processor.SetAffinity(lowest));
  platform::ProcessorMask confined = 0;
  ASSERT_TRUE(processor.GetAffinity(&confined));
  EXPECT_EQ(confined, lowest);
  // An empty mask has to be refused; the thread stays confined until the next line sets the
  // original back.
  EXPECT_FALSE(processor.SetAffinity(0));
  ASSERT_TRUE(processor.SetAffinity(original));
  platform::ProcessorMask restored = 0;
  ASSERT_TRUE(processor.GetAffinity(&restored));
  EXPECT_EQ(restored, original);
}

void IllegalInstruction(void*) noexcept { testing::RaiseIllegalInstruction(); }
void RaiseSegv(void*) noexcept { (void)raise(SIGSEGV); }
void RaiseBus(void*) noexcept { (void)raise(SIGBUS); }
void RaiseFpe(void*) noexcept { (void)raise(SIGFPE); }
void Count(void* context) noexcept { ++*static_cast<int*>(context); }

struct FaultingBlock {
  const char* name;
  platform::FaultGuard::Block block;
};

TEST(MachineFaultGuard, SurvivesEachFaultAndTheNextBlockRuns) {
  const FaultingBlock blocks[] = {
      {"illegal instruction", &IllegalInstruction},
      {"SIGSEGV", &RaiseSegv},
      {"SIGBUS", &RaiseBus},
      {"SIGFPE", &RaiseFpe},
  };
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGILL, nullptr, &before), 0);

  platform::FaultGuard& guard = LinuxFaultGuardInstance();
  for (const FaultingBlock& b : blocks) {
    SCOPED_TRACE(b.name);
    if (b.block == &IllegalInstruction && !testing::kHasIllegalInstruction) continue;
    EXPECT_FALSE(guard.Run(b.block, nullptr));
    int runs = 0;
    // A clean block right after the fault shows that the guard still works; the counter tells a
    // block that ran once from a true returned without running it.
    EXPECT_TRUE(guard.Run(&Count, &runs));
    EXPECT_EQ(runs, 1);
  }

  struct sigaction after = {};
  ASSERT_EQ(sigaction(SIGILL, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // SA_SIGINFO decides whether the handler is of the one-argument or the three-argument kind, so
  // the pointer alone does not describe the action.
  EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
}

// Both fields start at values that fail the test, so an outer block that never ran cannot pass for
// a contained fault.
struct NestedContext {
  bool innerCompleted = true;
  int after = 0;
};

void OuterBlock(void* context) noexcept {
  auto* ctx = static_cast<NestedContext*>(context);
  ctx->innerCompleted = LinuxFaultGuardInstance().Run(&RaiseSegv, nullptr);
  // Reached only if the inner Run returned here after the fault instead of ending the outer block
  // too.
  ++ctx->after;
}

TEST(MachineFaultGuard, InnerFaultEndsOnlyTheInnerBlock) {
  NestedContext context;
  EXPECT_TRUE(LinuxFaultGuardInstance().Run(&OuterBlock, &context));
  EXPECT_FALSE(context.innerCompleted);
  EXPECT_EQ(context.after, 1);
}

// A fault inside a block that changed the rounding and left two values on the x87 register stack:
// afterwards the floating-point state is the entry's, with an empty register stack.
void FaultWithFloatingPointState(void*) noexcept {
  (void)std::fesetround(FE_DOWNWARD);
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fld1\n\tfldz");
#endif
  (void)raise(SIGSEGV);
}

TEST(MachineFaultGuard, LeavesTheFloatingPointStateOfTheEntry) {
  // A caller's own rounding, which neither the block's nor the signal handler's may replace.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  const bool completed = LinuxFaultGuardInstance().Run(&FaultWithFloatingPointState, nullptr);
  // Read at once and then set to nearest, so that the checks below and later tests do not run with
  // the changed rounding.
  const int rounding = std::fegetround();
  (void)std::fesetround(FE_TONEAREST);
  EXPECT_FALSE(completed);
  EXPECT_EQ(rounding, FE_UPWARD);
#if defined(__x86_64__) || defined(__i386__)
  // FNSTENV stores 28 bytes here: seven words, with the control word first, then the status word
  // and the tag word.
  uint32_t environment[7] = {};
  __asm__ volatile("fnstenv %0\n\tfldcw %0" : "+m"(environment));  // FNSTENV masks; FLDCW undoes it
  // The tag word has two bits a register, 11 for empty, so eight empty ones give 0xFFFF. Had the
  // block's two pushes stayed, the top in bits 11 to 13 of the status word would be 6, read as
  // 0x3000 below.
  EXPECT_EQ(environment[2] & 0xFFFFu, 0xFFFFu);  // every x87 register empty
  EXPECT_EQ(environment[1] & 0x3800u, 0u);  // top of stack 0
#endif
}

}  // namespace
}  // namespace fx::cpu
