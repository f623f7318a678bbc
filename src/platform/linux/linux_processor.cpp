// The parts of the Linux processor binding that do not depend on the instruction set.
#include "linux_processor.h"

#include <sched.h>

#include <climits>

namespace fx::platform {

LinuxProcessor& LinuxProcessorInstance() noexcept {
  static LinuxProcessor processor;
  return processor;
}

bool LinuxProcessor::GetAffinity(ProcessorMask* mask) noexcept {
  if (mask == nullptr) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  constexpr int kMaskBits = static_cast<int>(sizeof(ProcessorMask) * CHAR_BIT);
  ProcessorMask result = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    // A processor number without a bit in ProcessorMask fails the call before *mask is written.
    // With a 64-bit mask, processor 63 still fits and 64 does not.
    if (cpu >= kMaskBits) return false;
    result |= ProcessorMask{1} << cpu;
  }
  *mask = result;
  return true;
}

bool LinuxProcessor::SetAffinity(ProcessorMask mask) noexcept {
  if (mask == 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Shifting the mask right ends the loop after its highest set bit: mask 5 (binary 101) adds
  // processors 0 and 2 in three rounds.
  for (int cpu = 0; mask != 0; ++cpu, mask >>= 1) {
    if (mask & 1) CPU_SET(cpu, &set);
  }
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

void LinuxProcessor::YieldTimeSlice() noexcept { (void)sched_yield(); }

}  // namespace fx::platform
