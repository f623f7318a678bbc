// Probes and guarded blocks running on several threads at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cpu/cpu_info.h"
#include "illegal_instruction.h"
#include "machine/machine_support.h"
#include "simulated_machine.h"

namespace fx::cpu {
namespace {

using platform::AffinityCall;
using platform::ProcessorMask;

constexpr uint32_t kTrustHtt = 0x00400000;  // the walk runs on every vendor that reports HTT

// Where the mask is the whole process's, two walks that overlap would save each other's
// narrowed mask; the probe's lock keeps each walk from the read to the restore whole.
TEST(ConcurrentProbe, OverlappingWalksOnAProcessMaskEndWithTheOriginalMask) {
  testing::SimulatedMachine machine;
  testing::Load(machine.processor, testing::kIntelP4Ht);
  machine.processor.SetProcessors({0, 2, 4, 6});  // no sibling: every walk visits every processor
  // Keeps a walk on its narrowed mask for at least 200 microseconds per yield, a wide window in
  // which the other thread would read that mask if nothing kept the walks apart.
  machine.processor.SetYieldHook([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
  const ProcessorMask original = machine.processor.CurrentAffinity();

  constexpr int kThreads = 2;
  constexpr int kProbesPerThread = 5;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // A start gate: a thread counts itself in and spins until both are there. Without it the
      // first could finish its five probes before the second one exists.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kProbesPerThread; ++i) {
        const CCpuInfo info(0, nullptr);
        (void)info;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(machine.processor.CurrentAffinity(), original);
  int reads = 0;
  // A walk reads the mask once, before narrowing it. A read during another walk would log a single
  // processor's bit here, even where the final mask happens to come out right.
  for (const AffinityCall& call : machine.processor.AffinityCalls()) {
    if (call.kind != AffinityCall::Kind::kGet) continue;
    ++reads;
    EXPECT_EQ(call.mask, original) << "a walk started from a narrowed mask";
  }
  // 2 threads times 5 probes make 10 reads; the count also shows that the loop above had calls to
  // check.
  EXPECT_EQ(reads, kThreads * kProbesPerThread);
}

TEST(ConcurrentProbe, TwoRealWalksAtOnceEndWithTheOriginalMasks) {
  platform::ScopedServices services(machine::WithMachineProcessor());
  platform::LinuxProcessor& processor = platform::LinuxProcessorInstance();
  ProcessorMask mainBefore = 0;
  ASSERT_TRUE(processor.GetAffinity(&mainBefore));

  constexpr int kThreads = 2;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ProcessorMask before = 0;
      // The baseline is read before the thread counts itself in, so no probe of this test has
      // started yet.
      if (!processor.GetAffinity(&before)) ++failures;
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < 3; ++i) {
        const CCpuInfo info(kTrustHtt, nullptr);
        (void)info;
        ProcessorMask after = 0;
        if (!processor.GetAffinity(&after) || after != before) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  ProcessorMask mainAfter = 0;
  ASSERT_TRUE(processor.GetAffinity(&mainAfter));
  EXPECT_EQ(mainAfter, mainBefore);
}

void IllegalInstruction(void*) noexcept { testing::RaiseIllegalInstruction(); }
void RaiseSegv(void*) noexcept { (void)raise(SIGSEGV); }
void Count(void* context) noexcept { ++*static_cast<int*>(context); }

TEST(ConcurrentFaultGuard, FaultsOnSeveralThreadsEndOnlyTheirOwnBlocks) {
  // Where no illegal instruction is available, SIGSEGV takes its place; raise sends it to the
  // calling thread, so each fault belongs to the block that caused it.
  const platform::FaultGuard::Block faulting =
      testing::kHasIllegalInstruction ? &IllegalInstruction : &RaiseSegv;
  // Signal actions belong to the whole process, not to a thread, so the action found here has to
  // be back once the last block has ended.
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGILL, nullptr, &before), 0);

  constexpr int kThreads = 3;
  constexpr int kRounds = 300;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      platform::FaultGuard& guard = platform::LinuxFaultGuardInstance();
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      int runs = 0;
      for (int i = 0; i < kRounds; ++i) {
        // The threads alternate out of step, so clean blocks overlap faulting ones.
        if ((i + t) % 2 == 0) {
          // Run reports false for a block cut short by a fault. In round 0 threads 0 and 2 fault
          // while thread 1 counts; in round 1 it is the other way round.
          if (guard.Run(faulting, nullptr)) ++wrong;
        } else {
          if (!guard.Run(&Count, &runs)) ++wrong;
        }
      }
      // kRounds has to stay even: of 300 rounds each thread then has 150 clean ones, whichever
      // kind it starts with. The counter is the thread's own, so Count needs no atomic.
      if (runs != kRounds / 2) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(wrong.load(), 0);
  struct sigaction after = {};
  ASSERT_EQ(sigaction(SIGILL, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace fx::cpu
