/*
 * Simulates processor faults with setjmp and longjmp: a scripted fault in the fake processor jumps
 * back to the guarded block running on the same thread, which then reports that it did not
 * complete. Script setters, recorded calls and simulated instructions share one mutex per
 * processor, while the jump target is thread-local. Methods that can fault decide so under the
 * lock, leave its scope and only then raise, because the jump skips the unwinding that would
 * unlock the mutex.
 */
#include "fake_processor.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace fx::platform {
namespace {

// Jump target of the innermost block running on this thread, null outside any block.
thread_local std::jmp_buf* t_jump = nullptr;

// The frame that called setjmp must still be live when longjmp lands, so the block is called from
// here. Kept out of line, setjmp stays out of the frame of Run, whose saved pointer is then an
// ordinary local across a call.
__attribute__((noinline)) bool RunBlock(FaultGuard::Block block, void* context) noexcept {
  std::jmp_buf jump;
  if (setjmp(jump) != 0) return false;
  t_jump = &jump;
  block(context);
  return true;
}

}  // namespace

bool FakeFaultGuard::Run(Block block, void* context) noexcept {
  if (block == nullptr) return true;
  // Saved and put back after both outcomes, so a fault raised after a nested block ends reaches
  // the enclosing block and not a jump buffer whose frame is gone.
  std::jmp_buf* const outer = t_jump;
  const bool completed = RunBlock(block, context);
  t_jump = outer;
  return completed;
}

void FakeFaultGuard::RaiseFault() noexcept {
  if (t_jump == nullptr) std::abort();
  {
    // This scope must close before the jump, or the mutex would stay locked and the next fault or
    // count would block.
    std::lock_guard<std::mutex> lock(lock_);
    ++faults_;
  }
  std::longjmp(*t_jump, 1);
}

uint32_t FakeFaultGuard::Faults() const noexcept {
  std::lock_guard<std::mutex> lock(lock_);
  return faults_;
}

FakeProcessor::FakeProcessor(FakeFaultGuard& guard) noexcept : guard_(guard) {}

void FakeProcessor::SetLeaf(uint32_t leaf, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
  std::lock_guard<std::mutex> lock(lock_);
  leaves_[leaf] = {eax, ebx, ecx, edx};
}

// The text goes to EBX, EDX, ECX, which are indexes 1, 3 and 2: "ABCDEFGHIJKL" puts "ABCD" in
// regs[1], "EFGH" in regs[3] and "IJKL" in regs[2]. Shorter names are padded with zero bytes and
// longer ones cut at 12.
void FakeProcessor::SetVendor(const char* vendor) {
  char chars[12] = {};
  std::memcpy(chars, vendor, std::min<size_t>(std::strlen(vendor), sizeof chars));
  std::lock_guard<std::mutex> lock(lock_);
  std::array<uint32_t, 4>& regs = leaves_[0];
  std::memcpy(&regs[1], chars, 4);
  std::memcpy(&regs[3], chars + 4, 4);
  std::memcpy(&regs[2], chars + 8, 4);
}

void FakeProcessor::SetCpuidPresent(bool present) {
  std::lock_guard<std::mutex> lock(lock_);
  cpuidPresent_ = present;
}

void FakeProcessor::SetExtendedControl(uint32_t index, uint64_t value) {
  std::lock_guard<std::mutex> lock(lock_);
  extendedControl_[index] = value;
}

void FakeProcessor::FaultOnLeaf(uint32_t leaf) {
  std::lock_guard<std::mutex> lock(lock_);
  faultingLeaves_.insert(leaf);
}

void FakeProcessor::SetProcessors(const std::vector<uint8_t>& apicIds) {
  std::lock_guard<std::mutex> lock(lock_);
  apicIds_ = apicIds;
  affinity_ = AllProcessorsLocked();
}

void FakeProcessor::SetAffinityMask(ProcessorMask mask) {
  std::lock_guard<std::mutex> lock(lock_);
  affinity_ = mask;
}

void FakeProcessor::FailGetAffinity(bool fail) {
  std::lock_guard<std::mutex> lock(lock_);
  failGetAffinity_ = fail;
}

void FakeProcessor::FailSetAffinityTo(ProcessorMask mask) {
  std::lock_guard<std::mutex> lock(lock_);
  failingSetMasks_.insert(mask);
}

void FakeProcessor::SetYieldHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(lock_);
  yieldHook_ = std::move(hook);
}

void FakeProcessor::SetFeatureQueryAvailable(bool available) {
  std::lock_guard<std::mutex> lock(lock_);
  featureQueryAvailable_ = available;
}

void FakeProcessor::SetFeaturePresent(uint32_t feature, bool present) {
  std::lock_guard<std::mutex> lock(lock_);
  featurePresent_[feature] = present;
}

void FakeProcessor::FaultOn(TestInstruction instruction) {
  std::lock_guard<std::mutex> lock(lock_);
  faultingTests_.insert(instruction);
}

std::vector<AffinityCall> FakeProcessor::AffinityCalls() const {
  std::lock_guard<std::mutex> lock(lock_);
  return affinityCalls_;
}

ProcessorMask FakeProcessor::CurrentAffinity() const {
  std::lock_guard<std::mutex> lock(lock_);
  return affinity_;
}

std::vector<TestInstruction> FakeProcessor::ExecutedTests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return executedTests_;
}

std::vector<uint32_t> FakeProcessor::FeatureQueries() const {
  std::lock_guard<std::mutex> lock(lock_);
  return featureQueries_;
}

uint32_t FakeProcessor::CpuidCalls() const {
  std::lock_guard<std::mutex> lock(lock_);
  return cpuidCalls_;
}

uint32_t FakeProcessor::FlagsTests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return flagsTests_;
}

// The caller must hold the lock, which is not recursive. Three processors give mask 7; the width
// bound keeps the shift defined for longer lists.
ProcessorMask FakeProcessor::AllProcessorsLocked() const {
  ProcessorMask all = 0;
  for (size_t n = 0; n < apicIds_.size() && n < sizeof(ProcessorMask) * 8; ++n) all |= ProcessorMask{1} << n;
  return all;
}

void FakeProcessor::Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept {
  bool faults = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    ++cpuidCalls_;
    faults = faultingLeaves_.count(leaf) != 0;
    std::array<uint32_t, 4> answer{};
    if (auto it = leaves_.find(leaf); it != leaves_.end()) answer = it->second;
    // A zero mask is excluded because the search for its lowest set bit would never end. With mask
    // 6 and identifiers {0, 2, 4}, bit 1 is the lowest, so EBX gets 2 in its top byte and keeps
    // its scripted low 24 bits.
    if (leaf == 1 && !apicIds_.empty() && affinity_ != 0) {
      size_t current = 0;
      while (!((affinity_ >> current) & 1)) ++current;
      if (current < apicIds_.size()) {
        answer[1] = (answer[1] & 0x00FFFFFFu) | (uint32_t{apicIds_[current]} << 24);
      }
    }
    // A faulting leaf leaves the caller's registers untouched, though the call is still counted.
    if (!faults) {
      for (int i = 0; i < 4; ++i) regs[i] = answer[static_cast<size_t>(i)];
    }
  }
  if (faults) guard_.RaiseFault();
}

bool FakeProcessor::CanToggleFlagsBit21() noexcept {
  std::lock_guard<std::mutex> lock(lock_);
  ++flagsTests_;
  return cpuidPresent_;
}

uint64_t FakeProcessor::ReadExtendedControl(uint32_t index) noexcept {
  constexpr uint32_t kEcxOsxsave = 1u << 27;
  uint64_t value = 0;
  bool faults = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto leaf1 = leaves_.find(1);
    // A leaf 1 that was never scripted counts as lacking the bit, so it faults too.
    faults = leaf1 == leaves_.end() || (leaf1->second[2] & kEcxOsxsave) == 0;
    if (auto it = extendedControl_.find(index); it != extendedControl_.end()) value = it->second;
  }
  if (faults) guard_.RaiseFault();
  return value;
}

bool FakeProcessor::GetAffinity(ProcessorMask* mask) noexcept {
  std::lock_guard<std::mutex> lock(lock_);
  const bool ok = !failGetAffinity_ && mask != nullptr;
  if (ok) *mask = affinity_;
  affinityCalls_.push_back({AffinityCall::Kind::kGet, ok ? affinity_ : 0, ok});
  return ok;
}

bool FakeProcessor::SetAffinity(ProcessorMask mask) noexcept {
  std::lock_guard<std::mutex> lock(lock_);
  // Without configured processors any nonzero mask is acceptable. With three, the limit is 7: mask
  // 5 is taken, mask 8 refused. A refused call is recorded but leaves the current mask as it was.
  const ProcessorMask all = apicIds_.empty() ? ~ProcessorMask{0} : AllProcessorsLocked();
  const bool ok = mask != 0 && (mask & ~all) == 0 && failingSetMasks_.count(mask) == 0;
  if (ok) affinity_ = mask;
  affinityCalls_.push_back({AffinityCall::Kind::kSet, mask, ok});
  return ok;
}

void FakeProcessor::YieldTimeSlice() noexcept {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(lock_);
    affinityCalls_.push_back({AffinityCall::Kind::kYield, affinity_, true});
    // Called from a copy after unlocking, so the hook can use this object's own methods, even
    // replace itself, without deadlock.
    hook = yieldHook_;
  }
  if (hook) hook();
}

bool FakeProcessor::LookUpProcessorFeature(uint32_t feature, bool* present) noexcept {
  std::lock_guard<std::mutex> lock(lock_);
  // Recorded before the availability check, so failed queries show up as well.
  featureQueries_.push_back(feature);
  if (!featureQueryAvailable_ || present == nullptr) return false;
  auto it = featurePresent_.find(feature);
  *present = it == featurePresent_.end() ? true : it->second;
  return true;
}

void FakeProcessor::ExecuteTest(TestInstruction instruction) noexcept {
  bool faults = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Recorded ahead of the fault, so the list includes instructions that faulted.
    executedTests_.push_back(instruction);
    faults = faultingTests_.count(instruction) != 0;
  }
  if (faults) guard_.RaiseFault();
}

}  // namespace fx::platform
