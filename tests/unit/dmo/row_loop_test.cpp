#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "dmo_test_support.h"

namespace fx::dmo::test {
namespace {

std::vector<BYTE> Pattern(size_t n) {
  std::vector<BYTE> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
  return bytes;
}

class RowLoopTest : public DmoFixture {};

// In place: one kernel call per whole row at row + skipBytes with a null destination; the left
// part and the bytes after the last whole row stay as they were.
TEST_F(RowLoopTest, ProcessRunsTheKernelOncePerRowInPlace) {
  struct Case {
    int32_t scale;
    uint32_t size;
  };
  for (const Case c : {Case{100, 1440 * 3}, Case{50, 1440 * 3 + 100}, Case{33, 1440 * 2 + 1439}, Case{0, 1440},
                       Case{100, 1439}}) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " size " << c.size);
    TestDmo dmo;
    dmo.SetGeometry(1440, 1440, 720, 16, c.scale);
    const uint32_t skip = dmo.Split().skipBytes;
    const uint32_t processed = dmo.Split().processedBytes;
    const std::vector<BYTE> original = Pattern(c.size);
    std::vector<BYTE> frame = original;
    ASSERT_EQ(dmo.Process(c.size, frame.data(), 0, 0), S_OK);
    const uint32_t rows = c.size / 1440;
    ASSERT_EQ(dmo.calls.size(), rows);
    for (uint32_t r = 0; r < rows; ++r) {
      EXPECT_EQ(dmo.calls[r].source, frame.data() + r * 1440 + skip);
      EXPECT_EQ(dmo.calls[r].destination, nullptr);
      EXPECT_EQ(dmo.calls[r].count, processed);
    }
    for (uint32_t i = 0; i < c.size; ++i) {
      const uint32_t column = i % 1440;
      const bool processedByte = i / 1440 < rows && column >= skip;
      ASSERT_EQ(frame[i], processedByte ? static_cast<BYTE>(~original[i]) : original[i]) << "byte " << i;
    }
  }
}

// Input to output: the left part is copied, the kernel writes the rest of the row; the source
// advances by the input stride and the destination by the output stride.
TEST_F(RowLoopTest, TransformRowsCopiesTheLeftPartAndProcessesTheRest) {
  struct Case {
    int32_t inStride;
    int32_t outStride;
    int32_t scale;
    uint32_t inBytes;
  };
  for (const Case c : {Case{1440, 1440, 100, 1440 * 3}, Case{1440, 1440, 0, 1440 * 2}, Case{1440, 1440, 33, 1440 * 2 + 77},
                       Case{1440, 1600, 50, 1440 * 3}, Case{1600, 1440, 50, 1600 * 3}}) {
    SCOPED_TRACE(::testing::Message() << "strides " << c.inStride << "/" << c.outStride << " scale " << c.scale);
    TestDmo dmo;
    dmo.SetGeometry(c.inStride, c.outStride, 720, 16, c.scale);
    const uint32_t skip = dmo.Split().skipBytes;
    const uint32_t processed = dmo.Split().processedBytes;
    const std::vector<BYTE> input = Pattern(c.inBytes);
    const uint32_t capacity = 1600 * 4;
    std::vector<BYTE> output(capacity, 0xEE);
    DWORD delivered = 0;
    ASSERT_EQ(dmo.TransformRows(output.data(), capacity, input.data(), c.inBytes, &delivered), S_OK);
    const uint32_t rows = c.inBytes / static_cast<uint32_t>(c.inStride);
    ASSERT_EQ(dmo.calls.size(), rows);
    for (uint32_t r = 0; r < rows; ++r) {
      const BYTE* src = input.data() + r * c.inStride;
      BYTE* dst = output.data() + r * c.outStride;
      EXPECT_EQ(dmo.calls[r].source, src + skip);
      EXPECT_EQ(dmo.calls[r].destination, dst + skip);
      for (int32_t i = 0; i < c.outStride; ++i) {
        const uint32_t column = static_cast<uint32_t>(i);
        const BYTE expected = column < skip ? src[i]
                              : column < skip + processed ? static_cast<BYTE>(~src[i])
                                                          : static_cast<BYTE>(0xEE);
        ASSERT_EQ(dst[i], expected) << "row " << r << " column " << i;
      }
    }
    // The bytes after the last whole row follow the rows unchanged; nothing after them is written.
    const uint32_t rowsLength = rows * static_cast<uint32_t>(c.outStride);
    const uint32_t tail = c.inBytes - rows * static_cast<uint32_t>(c.inStride);
    for (uint32_t i = 0; i < tail; ++i) ASSERT_EQ(output[rowsLength + i], input[c.inBytes - tail + i]) << "tail " << i;
    for (uint32_t i = rowsLength + tail; i < capacity; ++i) ASSERT_EQ(output[i], 0xEE) << "byte " << i;
    EXPECT_EQ(delivered, rowsLength + tail);
  }
}

// Output rows wider than input rows: rows that would not fit the output capacity are not
// written, and the delivered length is exactly the rows that were.
TEST_F(RowLoopTest, TransformRowsStopsAtTheOutputCapacity) {
  TestDmo dmo;
  dmo.SetGeometry(1440, 2000, 720, 16, 100);
  const std::vector<BYTE> input = Pattern(1440 * 4);
  const uint32_t capacity = 1440 * 4;  // holds two output rows and part of a third
  std::vector<BYTE> output(capacity, 0xEE);
  DWORD delivered = 0;
  ASSERT_EQ(dmo.TransformRows(output.data(), capacity, input.data(), 1440 * 4, &delivered), S_OK);
  EXPECT_EQ(dmo.calls.size(), 2u);
  EXPECT_EQ(delivered, 4000u) << "the rows written, not the capacity";
  for (uint32_t i = 2 * 2000; i < capacity; ++i) ASSERT_EQ(output[i], 0xEE);

  TestDmo narrow;
  narrow.SetGeometry(1440, 2000, 720, 16, 100);
  std::vector<BYTE> roomy(2000 * 3, 0xEE);
  ASSERT_EQ(narrow.TransformRows(roomy.data(), 2000 * 3, input.data(), 1440 * 2, &delivered), S_OK);
  EXPECT_EQ(narrow.calls.size(), 2u);
  EXPECT_EQ(delivered, 4000u) << "the second row ends beyond the input length";
}

TEST_F(RowLoopTest, TheKernelChosenAtConstructionRunsForEveryRow) {
  for (const bool mmx : {false, true}) {
    SCOPED_TRACE(mmx ? "MMX kernel" : "scalar kernel");
    TestDmo dmo(mmx);
    EXPECT_EQ(dmo.UsesMmx(), mmx);
    dmo.SetGeometry(16, 16, 8, 16, 100);
    std::vector<BYTE> frame(64);
    ASSERT_EQ(dmo.Process(64, frame.data(), 0, 0), S_OK);
    std::vector<BYTE> output(64);
    DWORD delivered = 0;
    ASSERT_EQ(dmo.TransformRows(output.data(), 64, frame.data(), 64, &delivered), S_OK);
    ASSERT_EQ(dmo.calls.size(), 8u);
    for (const auto& call : dmo.calls) EXPECT_EQ(call.mmx, mmx);
  }
}

// BeginRows and EndRows bracket the rows of every call that passed its checks; the MMX state is
// cleared once after them, also with no rows, and only for a subclass that asked for it.
TEST_F(RowLoopTest, HooksAndMmxClearingBracketTheRows) {
  for (const bool clears : {false, true}) {
    SCOPED_TRACE(clears ? "clears" : "does not clear");
    TestDmo dmo(true);
    dmo.ClearsMmxState(clears);
    dmo.SetGeometry(16, 16, 8, 16, 100);
    std::vector<BYTE> frame(48);
    std::vector<BYTE> output(48);
    DWORD delivered = 0;
    g_clearMmxStateCalls = 0;
    ASSERT_EQ(dmo.Process(48, frame.data(), 0, 0), S_OK);
    EXPECT_EQ(std::string(dmo.events.begin(), dmo.events.end()), "BKKKE");
    EXPECT_EQ(g_clearMmxStateCalls, clears ? 1 : 0);
    dmo.events.clear();
    ASSERT_EQ(dmo.Process(15, frame.data(), 0, 0), S_OK);  // no whole row
    ASSERT_EQ(dmo.TransformRows(output.data(), 48, frame.data(), 32, &delivered), S_OK);
    EXPECT_EQ(std::string(dmo.events.begin(), dmo.events.end()), "BEBKKE");
    EXPECT_EQ(g_clearMmxStateCalls, clears ? 3 : 0);

    // Calls that fail a check, or run with processing off, touch no row and call no hook.
    dmo.events.clear();
    EXPECT_EQ(dmo.Process(48, nullptr, 0, 0), E_POINTER);
    EXPECT_EQ(dmo.TransformRows(nullptr, 48, frame.data(), 32, &delivered), E_POINTER);
    EXPECT_EQ(dmo.TransformRows(output.data(), 48, nullptr, 32, &delivered), E_POINTER);
    dmo.SetEnabled(0);
    EXPECT_EQ(dmo.Process(48, frame.data(), 0, 0), S_OK);
    EXPECT_EQ(dmo.TransformRows(output.data(), 48, frame.data(), 32, &delivered), S_OK);
    EXPECT_TRUE(dmo.events.empty());
    EXPECT_EQ(g_clearMmxStateCalls, clears ? 3 : 0);
  }
}

// Strides that are not positive (no type, a zero width, a negative width) give no rows: no kernel
// runs, nothing divides by zero, and from input to output the bytes pass unchanged as bytes after
// the last whole row do, bounded by the capacity.
TEST_F(RowLoopTest, NonPositiveStridesGiveNoRows) {
  struct Case {
    int32_t inStride;
    int32_t outStride;
  };
  for (const Case c : {Case{0, 0}, Case{0, 1440}, Case{1440, 0}, Case{-1440, 1440}, Case{1440, -8}}) {
    SCOPED_TRACE(::testing::Message() << "strides " << c.inStride << "/" << c.outStride);
    TestDmo dmo;
    dmo.SetGeometry(c.inStride, c.outStride, 720, 16, 50);
    std::vector<BYTE> frame(4096, 0x11);
    std::vector<BYTE> output(4096, 0xEE);
    DWORD delivered = 0;
    if (c.inStride <= 0) {
      EXPECT_EQ(dmo.Process(4096, frame.data(), 0, 0), S_OK);
    }
    EXPECT_EQ(dmo.TransformRows(output.data(), 4000, frame.data(), 4096, &delivered), S_OK);
    EXPECT_TRUE(dmo.calls.empty());
    EXPECT_EQ(frame, std::vector<BYTE>(4096, 0x11));
    EXPECT_EQ(delivered, 4000u);
    EXPECT_TRUE(std::all_of(output.begin(), output.begin() + 4000, [](BYTE b) { return b == 0x11; }));
    EXPECT_TRUE(std::all_of(output.begin() + 4000, output.end(), [](BYTE b) { return b == 0xEE; }));
  }
}

// The switch: in place nothing is looked at; from input to output the bytes are copied unchanged,
// cut in whole rows as when processing.
TEST_F(RowLoopTest, SwitchedOffProcessingPassesBytesUnchanged) {
  TestDmo dmo;
  EXPECT_EQ(dmo.SetEnabled(0), S_OK);
  EXPECT_EQ(dmo.Process(100, nullptr, 0, 0), S_OK) << "no pointer or type is tested";

  dmo.SetGeometry(1440, 1440, 720, 16, 50);
  const std::vector<BYTE> input = Pattern(1500);
  std::vector<BYTE> output(2000, 0xEE);
  DWORD delivered = 0;
  ASSERT_EQ(dmo.TransformRows(output.data(), 2000, input.data(), 1500, &delivered), S_OK);
  EXPECT_EQ(delivered, 1500u);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));
  EXPECT_EQ(output[1500], 0xEE);
  ASSERT_EQ(dmo.TransformRows(output.data(), 1000, input.data(), 1500, &delivered), S_OK);
  EXPECT_EQ(delivered, 0u) << "no whole row fits";
  ASSERT_EQ(dmo.TransformRows(nullptr, 0, nullptr, 0, &delivered), S_OK);
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(dmo.TransformRows(nullptr, 10, input.data(), 10, &delivered), E_POINTER);
  EXPECT_TRUE(dmo.calls.empty());

  // Any non-zero value switches processing on.
  dmo.SetEnabled(5);
  std::vector<BYTE> frame = Pattern(1440);
  ASSERT_EQ(dmo.Process(1440, frame.data(), 0, 0), S_OK);
  EXPECT_EQ(dmo.calls.size(), 1u);
}

TEST_F(RowLoopTest, ProcessChecksInItsOrder) {
  TestDmo dmo;
  std::vector<BYTE> frame(1440);
  EXPECT_EQ(dmo.Process(1440, nullptr, 0, 0), E_POINTER);
  EXPECT_EQ(dmo.Process(1440, frame.data(), 0, 0), DMO_E_TYPE_NOT_SET) << "the output type is tested";
  EXPECT_TRUE(dmo.calls.empty());
}


// Frames whose rows the caller locates (the transform face's buffers): each row's left part is
// copied and its kernel span processed wherever the pitches put the rows, bottom-up included; the
// spans are bounded by the row bytes given, and nothing else of either buffer is written.
TEST_F(RowLoopTest, TransformFrameFollowsSignedPitchesAndKeepsToTheRowBytes) {
  struct Case {
    const char* name;
    ptrdiff_t sourcePitch;
    ptrdiff_t destinationPitch;  // 0: in place
    uint32_t rowBytes;
    int32_t scale;
    bool enabled;
  };
  constexpr uint32_t kRows = 4;
  constexpr uint32_t kWidth = 64;  // the split's width: 128 bytes of the row
  for (const Case c : {Case{"top-down to top-down", 128, 128, 128, 50, true},
                       Case{"padded to bottom-up", 160, -128, 128, 100, true},
                       Case{"bottom-up in place", -192, 0, 128, 25, true},
                       Case{"rows shorter than the split", 96, 96, 96, 100, true},
                       Case{"switched off, bottom-up to padded", -128, 144, 128, 100, false},
                       Case{"switched off in place", 128, 0, 128, 100, false}}) {
    SCOPED_TRACE(c.name);
    TestDmo dmo;
    dmo.SetGeometry(static_cast<int32_t>(kWidth * 2), static_cast<int32_t>(kWidth * 2), kWidth, 16, c.scale);
    dmo.SetEnabled(c.enabled ? 1 : 0);
    const uint32_t skip = std::min(dmo.Split().skipBytes, c.rowBytes);
    const uint32_t processed = std::min(dmo.Split().processedBytes, c.rowBytes - skip);
    auto extent = [](ptrdiff_t pitch) { return static_cast<size_t>(pitch < 0 ? -pitch : pitch) * kRows; };
    auto top = [](ptrdiff_t pitch) { return pitch < 0 ? static_cast<size_t>(-pitch) * (kRows - 1) : size_t{0}; };
    const std::vector<BYTE> original = Pattern(extent(c.sourcePitch));
    std::vector<BYTE> source = original;
    const bool inPlace = c.destinationPitch == 0;
    std::vector<BYTE> destination(inPlace ? 0 : extent(c.destinationPitch), 0xEE);
    ASSERT_EQ(dmo.TransformFrame(source.data() + top(c.sourcePitch), c.sourcePitch,
                                 inPlace ? nullptr : destination.data() + top(c.destinationPitch),
                                 c.destinationPitch, kRows, c.rowBytes),
              S_OK);
    std::vector<BYTE>& written = inPlace ? source : destination;
    const ptrdiff_t pitch = inPlace ? c.sourcePitch : c.destinationPitch;
    std::vector<bool> touched(written.size(), false);
    for (uint32_t r = 0; r < kRows; ++r) {
      const size_t from = top(c.sourcePitch) + static_cast<size_t>(static_cast<ptrdiff_t>(r) * c.sourcePitch);
      const size_t to = top(pitch) + static_cast<size_t>(static_cast<ptrdiff_t>(r) * pitch);
      for (uint32_t i = 0; i < c.rowBytes; ++i) {
        const bool kernel = c.enabled && i >= skip && i < skip + processed;
        if (!c.enabled && inPlace) break;
        ASSERT_EQ(written[to + i], kernel ? static_cast<BYTE>(~original[from + i]) : original[from + i])
            << "row " << r << " byte " << i;
        touched[to + i] = true;
      }
    }
    for (size_t i = 0; i < written.size(); ++i) {
      if (!touched[i]) {
        ASSERT_EQ(written[i], inPlace ? original[i] : 0xEE) << "byte " << i << " outside the rows";
      }
    }
    if (!inPlace) {
      EXPECT_EQ(source, original);
    }
    EXPECT_EQ(dmo.calls.size(), c.enabled ? kRows : 0u);
  }
  TestDmo dmo;
  EXPECT_EQ(dmo.TransformFrame(nullptr, 128, nullptr, 0, 1, 128), E_POINTER);
}

}  // namespace
}  // namespace fx::dmo::test
