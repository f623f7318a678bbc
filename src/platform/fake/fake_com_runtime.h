// FakeComRuntime: task memory over the C heap that keeps count of its blocks and can be told to
// fail, with the media-type copies of the runtime made from it.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "platform/com_runtime.h"

namespace fx::platform {

class FakeComRuntime final : public ComRuntime {
 public:
  ~FakeComRuntime() override;

  void* TaskAlloc(size_t size) noexcept override;
  void TaskFree(void* block) noexcept override;
  HRESULT CopyMediaType(DMO_MEDIA_TYPE* dest, const DMO_MEDIA_TYPE* src) noexcept override;
  HRESULT FreeMediaType(DMO_MEDIA_TYPE* type) noexcept override;

  // The nth allocation from now (1 is the next one) fails; 0 cancels.
  void FailAllocation(uint32_t nth) noexcept { failCountdown_ = nth; }
  // Every allocation fails while set.
  void FailAllAllocations(bool fail) noexcept { failAll_ = fail; }

  uint32_t Allocations() const noexcept { return allocations_; }  // successful ones
  uint32_t FailedAllocations() const noexcept { return failed_; }
  uint32_t Frees() const noexcept { return frees_; }
  size_t LiveBlocks() const noexcept { return live_.size(); }
  // Frees of a pointer that is not a live block of this runtime (double or foreign frees).
  uint32_t BadFrees() const noexcept { return badFrees_; }
  bool IsLive(const void* block) const noexcept { return live_.count(const_cast<void*>(block)) != 0; }

 private:
  std::unordered_set<void*> live_;
  uint32_t failCountdown_ = 0;
  bool failAll_ = false;
  uint32_t allocations_ = 0;
  uint32_t failed_ = 0;
  uint32_t frees_ = 0;
  uint32_t badFrees_ = 0;
};

}  // namespace fx::platform
