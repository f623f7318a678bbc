// Frame memory of the host on page boundaries. The kernel copies file and pipe data into such
// memory several times faster than into the 16-byte offset at which a plain large allocation
// begins, and reading a frame whole is the host's main cost next to the effect itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace fx::host {

inline constexpr std::size_t kFrameAlignment = 4096;

// A std::vector allocator whose blocks start on a page boundary.
template <class T>
struct PageAlignedAllocator {
  using value_type = T;
  PageAlignedAllocator() = default;
  template <class U>
  PageAlignedAllocator(const PageAlignedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kFrameAlignment}));
  }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{kFrameAlignment}); }
  template <class U>
  bool operator==(const PageAlignedAllocator<U>&) const noexcept {
    return true;
  }
};

using AlignedBytes = std::vector<uint8_t, PageAlignedAllocator<uint8_t>>;

}  // namespace fx::host
