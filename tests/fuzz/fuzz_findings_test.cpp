// What the fuzz targets found, stated as tests. Each finding is also an input in the target's
// corpus (tests/fuzz/corpus/<target>/), named after what it found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_media_buffer.h"
#include "io/frame_io.h"
#include "unit/dmo/dmo_test_support.h"

namespace fx::dmo::test {
namespace {

using platform::FakeMediaBuffer;

// A host hands the held input buffer back as the output buffer, at the start of the held data
// and after a first piece of whole rows has gone elsewhere: the left part of every row is copied onto bytes
// that overlap it. The bytes that pass through must be the input's (under the address
// sanitizer, an overlapping block copy is reported).
TEST_F(DmoFixture, OutputIntoTheHeldInputBufferPassesTheLeftPartThrough) {
  for (const DWORD firstPiece : {0u, 32u, 64u}) {
    SCOPED_TRACE(testing::Message() << "first piece of " << firstPiece << " bytes");
    // 16 pixels of 16 bits: 32-byte rows; Scale 50 leaves the left 16 bytes of each row.
    TestType type({.biWidth = 16, .biHeight = 4});
    TestDmo dmo;
    dmo.recordOnly = true;
    dmo.put_scale(50);
    ASSERT_EQ(dmo.SetInputType(0, type.get(), 0), S_OK);
    ASSERT_EQ(dmo.SetOutputType(0, type.get(), 0), S_OK);
    ASSERT_EQ(dmo.Split().skipBytes, 16u);

    FakeMediaBuffer held(128, 128);
    for (DWORD i = 0; i < held.Capacity(); ++i) held.Data()[i] = static_cast<BYTE>(i);
    const std::vector<BYTE> original(held.Data(), held.Data() + held.Capacity());
    ASSERT_EQ(dmo.ProcessInput(0, &held, 0, 0, 0), S_OK);
    if (firstPiece != 0) {
      FakeMediaBuffer elsewhere(firstPiece);
      DMO_OUTPUT_DATA_BUFFER out{&elsewhere, 0, 0, 0};
      ASSERT_EQ(dmo.ProcessOutput(0, 1, &out, nullptr), S_OK);
    }
    DMO_OUTPUT_DATA_BUFFER out{&held, 0, 0, 0};
    ASSERT_EQ(dmo.ProcessOutput(0, 1, &out, nullptr), S_OK);
    EXPECT_EQ(out.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE, 0u);
    // Rows of the remaining data start at `firstPiece`; the left 16 bytes of each whole row moved
    // to the start of the buffer's row.
    const DWORD rows = (128 - firstPiece) / 32;
    for (DWORD r = 0; r < rows; ++r) {
      for (DWORD i = 0; i < 16; ++i) {
        ASSERT_EQ(held.Data()[r * 32 + i], original[firstPiece + r * 32 + i]) << "row " << r << " byte " << i;
      }
    }
    EXPECT_EQ(held.refs, 1u);
  }
}

}  // namespace
}  // namespace fx::dmo::test

namespace fx::host {
namespace {

// Raw input with a picture side of 0 (or past the largest side): the reader refused the stream only
// for an odd width, then divided the input's known size by a frame size of 0, or read empty frames
// without end.
TEST(FrameReaderFindingsTest, RawInputWithAnImpossiblePictureSizeIsRefused) {
  struct Case {
    uint32_t width;
    uint32_t height;
    bool sizeKnown;
  };
  for (const Case c : {Case{4, 0, true}, Case{4, 0, false}, Case{0, 2, true}, Case{0, 0, false},
                       Case{kMaxPictureSide + 2, 1, false}, Case{2, kMaxPictureSide + 1, true}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.sizeKnown ? ", size known" : ""));
    const std::vector<uint8_t> bytes(64, 0x10);
    MemorySource source(bytes.data(), bytes.size(), c.sizeKnown);
    InputOptions options;
    options.format = InputOptions::Format::kRaw;
    options.width = c.width;
    options.height = c.height;
    std::string error;
    EXPECT_EQ(FrameReader::Open(source, options, &error), nullptr);
    EXPECT_NE(error.find("--size"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace fx::host
