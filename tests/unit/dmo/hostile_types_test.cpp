// Geometries a host can produce by setting types in an unlucky order, by types a permissive
// subclass accepts, or by odd format blocks: neither Process nor ProcessOutput may touch a byte
// outside the buffers given or outside a row. Every buffer ends where its allocation ends, so the
// address sanitizer build catches any overrun; the recorded kernel spans are checked directly too.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "dmo_test_support.h"
#include "fake_media_buffer.h"

namespace fx::dmo::test {
namespace {

using platform::FakeMediaBuffer;

struct HostileCase {
  const char* what;
  FormatSpec first;
  FormatSpec second;
  bool outputFirst;
  bool acceptAnyPair;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.what; }

const HostileCase kCases[] = {
    {"output 16 bits set first, input 24 bits", {}, {.bitCount = 24}, true, false},
    {"output 32 bits set first, input 8 bits", {.bitCount = 32}, {.bitCount = 8}, true, false},
    {"input 32 bits, output 16 bits: the output's count is the latest", {.bitCount = 32}, {}, false, true},
    {"input 8 bits, output 32 bits", {.bitCount = 8}, {.bitCount = 32}, false, true},
    {"output narrower than input", {.biWidth = 720}, {.biWidth = 640}, false, true},
    {"input narrowed by its target, output narrower still", {.biWidth = 720, .rcTarget = {0, 0, 700, 0}},
     {.biWidth = 600}, false, true},
    {"output wider than input", {.biWidth = 640}, {.biWidth = 720}, false, true},
    {"odd widths", {.biWidth = 7, .biHeight = 3}, {.biWidth = 5, .biHeight = 3}, false, true},
    {"negative input width", {.biWidth = -720, .rcSource = {0, 0, -720, 0}, .rcTarget = {0, 0, -800, 0}}, {}, false,
     true},
    {"negative target edge", {.biWidth = 720, .rcTarget = {0, 0, -100, 0}}, {}, false, true},
    {"zero width", {.biWidth = 0}, {.biWidth = 0}, false, true},
    {"zero bit count", {.bitCount = 0}, {.bitCount = 0}, false, true},
    {"largest bit count", {.biWidth = 4, .bitCount = 0xFFFF}, {.biWidth = 4, .bitCount = 0xFFFF}, false, true},
    {"largest bit count on the output only", {.biWidth = 64}, {.biWidth = 64, .bitCount = 0xFFFF}, false, true},
    {"widest bitmap", {.biWidth = INT32_MAX}, {.biWidth = INT32_MAX}, false, true},
};

class HostileTypesTest : public DmoFixture, public ::testing::WithParamInterface<HostileCase> {
 protected:
  void SetUpTypes(TestDmo& dmo) {
    const HostileCase& c = GetParam();
    dmo.acceptAnyPair = c.acceptAnyPair;
    TestType first(c.first);
    TestType second(c.second);
    if (c.outputFirst) {
      ASSERT_EQ(dmo.SetOutputType(0, first.get(), 0), S_OK);
      ASSERT_EQ(dmo.SetInputType(0, second.get(), 0), S_OK);
    } else {
      ASSERT_EQ(dmo.SetInputType(0, first.get(), 0), S_OK);
      ASSERT_EQ(dmo.SetOutputType(0, second.get(), 0), S_OK);
    }
  }

  static DWORD SizeFor(int32_t stride, uint32_t numerator, uint32_t denominator, DWORD fallback) {
    if (stride <= 0 || stride > 1 << 20) return fallback;
    return static_cast<DWORD>(static_cast<uint64_t>(stride) * numerator / denominator);
  }

  static void ExpectInside(const BYTE* p, uint32_t count, const FakeMediaBuffer& buffer) {
    ASSERT_GE(p, buffer.Data());
    ASSERT_LE(p + count, buffer.Data() + buffer.Capacity());
  }
};

TEST_P(HostileTypesTest, NothingOutsideTheBuffersIsTouched) {
  for (const int32_t scale : {0, 33, 100, 250, -5}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    TestDmo dmo;
    dmo.put_scale(scale);
    SetUpTypes(dmo);
    if (HasFatalFailure()) return;
    const FrameGeometry& g = dmo.Geometry();

    // In place: three rows and a part.
    FakeMediaBuffer frame(SizeFor(g.stride[0], 7, 2, 100));
    frame.Fill(0x5A);
    ASSERT_EQ(dmo.Process(frame.Capacity(), frame.Data(), 0, 0), S_OK);
    for (const auto& call : dmo.calls) {
      ExpectInside(call.source, call.count, frame);
      EXPECT_EQ(call.destination, nullptr);
    }

    // Between buffers, with output capacities that cut the input differently.
    const DWORD inputLength = SizeFor(g.stride[0], 5, 2, 100);
    const DWORD oneRow = SizeFor(g.stride[1], 1, 1, 60);
    const DWORD oneInputRow = SizeFor(g.stride[0], 1, 1, 60);
    for (const DWORD capacity :
         {inputLength, inputLength / 3 + 1, oneRow * 2 + 3, oneRow, oneInputRow, oneInputRow * 2, DWORD{1}}) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity);
      FakeMediaBuffer input(inputLength, inputLength);
      input.Fill(0x33);
      ASSERT_EQ(dmo.ProcessInput(0, &input, 0, 0, 0), S_OK);
      for (DWORD piece = 0; piece <= inputLength && dmo.HeldBuffer() != nullptr; ++piece) {
        FakeMediaBuffer output(capacity);
        DMO_OUTPUT_DATA_BUFFER out{};
        out.pBuffer = &output;
        dmo.calls.clear();
        const HRESULT hr = dmo.ProcessOutput(0, 1, &out, nullptr);
        if (hr == E_NOT_SUFFICIENT_BUFFER) {
          // Only a capacity below one output row refuses, and it consumes nothing.
          EXPECT_TRUE(g.stride[0] > 0 && g.stride[1] > 0 && capacity < static_cast<DWORD>(g.stride[1]));
          EXPECT_TRUE(dmo.calls.empty());
          dmo.Flush();
          break;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_LE(output.lastSetLength, capacity);
        for (const auto& call : dmo.calls) {
          ExpectInside(call.source, call.count, input);
          ExpectInside(call.destination, call.count, output);
        }
      }
      EXPECT_EQ(dmo.HeldBuffer(), nullptr);
      EXPECT_EQ(input.refs, 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileTypesTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace fx::dmo::test
