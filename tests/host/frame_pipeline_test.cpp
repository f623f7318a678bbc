// The default effect count against the sizes the command meets: what one slot holds at each
// picture size, in place and between buffers.
#include <gtest/gtest.h>

#include <cstdint>

#include "commands/frame_pipeline.h"

namespace fx::host {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(FrameThreadsTest, ProcessorsSizeAndMemoryBoundTheCount) {
  struct Case {
    const char* what;
    uint64_t processors;
    uint64_t slotBytes;
    uint32_t threads;
  };
  const Case cases[] = {
      {"1080p raw in place", 15, 1920 * 1080 * 2, 4},
      {"1080p raw, one processor", 1, 1920 * 1080 * 2, 1},
      {"no processor count", 0, 1920 * 1080 * 2, 1},
      {"4K raw in place", 15, 3840 * 2160 * 2, 2},
      {"4K raw between buffers (two frames)", 15, 2 * 3840 * 2160 * 2, 2},
      {"8K raw in place", 15, 7680 * 4320 * 2, 2},
      {"a slot of just the large size", 15, 8 * kMiB, 4},
      {"a byte above it", 15, 8 * kMiB + 1, 2},
      {"8K 4:2:2 between buffers: two frames and the stream's", 15, 3 * 7680 * 4320 * 2, 1},
      {"a slot above the memory rule", 15, 300 * kMiB, 1},
      {"a slot of 100 MiB: two within 256 MiB", 15, 100 * kMiB, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t n = FrameThreadsFor(c.processors, c.slotBytes);
    EXPECT_EQ(n, c.threads);
    if (n > 1) {
      EXPECT_LE(n * c.slotBytes, kDefaultFrameMemory);
    }
  }
}

}  // namespace
}  // namespace fx::host
