// A simulated processor and fault guard for tests: scripted CPUID answers, several logical
// processors with their APIC identifiers, a process-wide processor mask whose calls can fail and
// are recorded, the flags-bit answer, the system's feature query, and instructions (or CPUID
// leaves) that fault on demand. Safe to use from several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/fault_guard.h"
#include "platform/processor.h"

namespace fx::platform {

// Runs blocks; a fault raised by the simulated processor inside a block ends it.
class FakeFaultGuard final : public FaultGuard {
 public:
  bool Run(Block block, void* context) noexcept override;

  // Ends the calling thread's innermost block as faulted. Outside any block the process aborts,
  // as an unguarded fault would end it.
  [[noreturn]] void RaiseFault() noexcept;

  uint32_t Faults() const noexcept;

 private:
  mutable std::mutex lock_;
  uint32_t faults_ = 0;
};

struct AffinityCall {
  enum class Kind { kGet, kSet, kYield };
  Kind kind;
  ProcessorMask mask;  // read (kGet) or requested (kSet)
  bool succeeded;
};

class FakeProcessor final : public Processor {
 public:
  // `guard` ends the blocks in which a scripted fault is raised.
  explicit FakeProcessor(FakeFaultGuard& guard) noexcept;

  // --- Script ---
  // The answer to a leaf; leaves not set answer zeros.
  void SetLeaf(uint32_t leaf, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx);
  // Leaf 0's EBX, EDX and ECX from the 12 characters of `vendor`, keeping its EAX.
  void SetVendor(const char* vendor);
  // Whether flags bit 21 can be inverted (default true).
  void SetCpuidPresent(bool present);
  // CPUID of this leaf faults.
  void FaultOnLeaf(uint32_t leaf);
  // The answer of XGETBV for this register (unset: 0). XGETBV faults, as on a real processor,
  // while leaf 1's ECX lacks OSXSAVE (bit 27).
  void SetExtendedControl(uint32_t index, uint64_t value);
  // Logical processor n has APIC identifier apicIds[n]; leaf 1 then answers bits 24-31 of EBX
  // from the processor the caller is confined to (the lowest allowed one). The mask allows all.
  void SetProcessors(const std::vector<uint8_t>& apicIds);
  // The current processor mask.
  void SetAffinityMask(ProcessorMask mask);
  void FailGetAffinity(bool fail);
  // A SetAffinity call with exactly this mask fails.
  void FailSetAffinityTo(ProcessorMask mask);
  // Called on every YieldTimeSlice, outside the processor's lock.
  void SetYieldHook(std::function<void()> hook);
  // Whether the feature query can be found (default true) and its answers (default present).
  void SetFeatureQueryAvailable(bool available);
  void SetFeaturePresent(uint32_t feature, bool present);
  // Executing this test instruction faults.
  void FaultOn(TestInstruction instruction);

  // --- Record ---
  std::vector<AffinityCall> AffinityCalls() const;
  ProcessorMask CurrentAffinity() const;
  std::vector<TestInstruction> ExecutedTests() const;
  std::vector<uint32_t> FeatureQueries() const;
  uint32_t CpuidCalls() const;
  uint32_t FlagsTests() const;

  // --- Processor ---
  void Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept override;
  bool CanToggleFlagsBit21() noexcept override;
  uint64_t ReadExtendedControl(uint32_t index) noexcept override;
  bool GetAffinity(ProcessorMask* mask) noexcept override;
  bool SetAffinity(ProcessorMask mask) noexcept override;
  void YieldTimeSlice() noexcept override;
  bool LookUpProcessorFeature(uint32_t feature, bool* present) noexcept override;
  void ExecuteTest(TestInstruction instruction) noexcept override;

 private:
  ProcessorMask AllProcessorsLocked() const;

  FakeFaultGuard& guard_;
  mutable std::mutex lock_;
  std::map<uint32_t, std::array<uint32_t, 4>> leaves_;
  bool cpuidPresent_ = true;
  std::set<uint32_t> faultingLeaves_;
  std::map<uint32_t, uint64_t> extendedControl_;
  std::vector<uint8_t> apicIds_;
  ProcessorMask affinity_ = 1;
  bool failGetAffinity_ = false;
  std::set<ProcessorMask> failingSetMasks_;
  std::function<void()> yieldHook_;
  bool featureQueryAvailable_ = true;
  std::map<uint32_t, bool> featurePresent_;
  std::set<TestInstruction> faultingTests_;

  std::vector<AffinityCall> affinityCalls_;
  std::vector<TestInstruction> executedTests_;
  std::vector<uint32_t> featureQueries_;
  uint32_t cpuidCalls_ = 0;
  uint32_t flagsTests_ = 0;
};

}  // namespace fx::platform
