/*
 * Hands out C heap blocks and records each in a set, so a free is checked against it and leftover
 * blocks are released on destruction.
 */
#include "fake_com_runtime.h"

#include <cstdlib>

#include "platform/media_type_copy.h"

namespace fx::platform {

FakeComRuntime::~FakeComRuntime() {
  for (void* block : live_) std::free(block);
}

void* FakeComRuntime::TaskAlloc(size_t size) noexcept {
  bool fail = failAll_;
  // With a countdown of 2, the next call leaves 1 and succeeds, the one after reaches 0 and fails,
  // and later calls are unaffected.
  if (failCountdown_ != 0 && --failCountdown_ == 0) fail = true;
  if (fail) {
    ++failed_;
    return nullptr;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  live_.insert(block);
  ++allocations_;
  return block;
}

void FakeComRuntime::TaskFree(void* block) noexcept {
  if (block == nullptr) return;
  if (live_.erase(block) == 0) {
    ++badFrees_;
    return;
  }
  ++frees_;
  std::free(block);
}

HRESULT FakeComRuntime::CopyMediaType(DMO_MEDIA_TYPE* dest, const DMO_MEDIA_TYPE* src) noexcept {
  return CopyMediaTypeWith(*this, dest, src);
}

HRESULT FakeComRuntime::FreeMediaType(DMO_MEDIA_TYPE* type) noexcept { return FreeMediaTypeWith(*this, type); }

}  // namespace fx::platform
