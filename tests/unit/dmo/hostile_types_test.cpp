// Geometries a host can produce by setting types in an unlucky order, by types a permissive
// subclass accepts, or by odd format blocks: neither Process nor ProcessOutput may touch a byte
// outside the buffers given or outside a row. Every buffer ends where its allocation ends, so the
// address sanitizer build catches any overrun; the recorded kernel spans are checked directly too.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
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

// A host object whose Release calls back into the effect, as a host's may: the effect must have
// let go of its pointer before it releases it, so that the call back finds nothing to release
// again.
class ReentrantObject final : public IMediaBuffer {
 public:
  ReentrantObject() { data_.resize(64); }
  std::function<void()> onRelease;
  int addRefs = 0;
  int releases = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) noexcept override {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return static_cast<ULONG>(++addRefs - releases); }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    ++releases;
    if (onRelease) std::exchange(onRelease, nullptr)();  // calls back once
    return static_cast<ULONG>(addRefs - releases);
  }
  HRESULT STDMETHODCALLTYPE SetLength(DWORD) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) noexcept override {
    *length = static_cast<DWORD>(data_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer, DWORD* length) noexcept override {
    if (buffer != nullptr) *buffer = data_.data();
    if (length != nullptr) *length = static_cast<DWORD>(data_.size());
    return S_OK;
  }

 private:
  std::vector<BYTE> data_;
};

class ReentrantReleaseTest : public DmoFixture {};

// The pUnk of a media type the effect holds: its Release clears or sets the same stream again.
TEST_F(ReentrantReleaseTest, AMediaTypesUnknownIsReleasedOnceWhateverItsReleaseDoes) {
  struct Case {
    const char* what;
    bool replace;                  // the stream is freed by setting another type, else by clearing it
    bool callbackSets;             // the Release sets a type again, else it clears the stream
  };
  const Case cases[] = {
      {"cleared; Release clears", false, false},
      {"replaced; Release clears", true, false},
      {"cleared; Release sets a type", false, true},
      {"replaced; Release sets a type", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDmo& dmo = Dmo();
    ReentrantObject unknown;
    TestType held;
    held->pUnk = &unknown;
    ASSERT_EQ(dmo.SetInputType(0, held.get(), 0), S_OK);
    ASSERT_EQ(unknown.addRefs, 1);
    TestType other;
    unknown.onRelease = [&] {
      if (c.callbackSets) {
        EXPECT_EQ(dmo.SetInputType(0, other.get(), 0), S_OK);
      } else {
        EXPECT_EQ(dmo.SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
      }
    };
    if (c.replace) {
      TestType next;
      ASSERT_EQ(dmo.SetInputType(0, next.get(), 0), S_OK);
    } else {
      ASSERT_EQ(dmo.SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
    }
    EXPECT_EQ(unknown.releases, 1) << "released exactly once";
    owned_.reset();  // frees whatever type the stream holds now; the fixture checks the blocks
    EXPECT_EQ(unknown.releases, 1);
  }
}

// The held input buffer: its Release flushes the effect, or gives it another buffer.
TEST_F(ReentrantReleaseTest, TheHeldBufferIsReleasedOnceWhateverItsReleaseDoes) {
  enum class Drop { kFlush, kNextInput, kDelivered, kDestroyed };
  const struct Case {
    const char* what;
    Drop drop;
  } cases[] = {{"flushed", Drop::kFlush},
               {"replaced by the next input", Drop::kNextInput},
               {"delivered whole", Drop::kDelivered},
               {"the object destroyed", Drop::kDestroyed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDmo& dmo = Dmo();
    TestType type;
    ASSERT_EQ(dmo.SetInputType(0, type.get(), 0), S_OK);
    ASSERT_EQ(dmo.SetOutputType(0, type.get(), 0), S_OK);
    ReentrantObject held;
    ASSERT_EQ(dmo.ProcessInput(0, &held, 0, 0, 0), S_OK);
    bool calledBack = false;
    held.onRelease = [&] {
      calledBack = true;
      if (c.drop != Drop::kDestroyed) {
        EXPECT_EQ(dmo.Flush(), S_OK);
      }
    };
    ReentrantObject next;
    FakeMediaBuffer out(4096);
    DMO_OUTPUT_DATA_BUFFER buffer{};
    buffer.pBuffer = &out;
    DWORD status = 0;
    switch (c.drop) {
      case Drop::kFlush: ASSERT_EQ(dmo.Flush(), S_OK); break;
      case Drop::kNextInput: ASSERT_EQ(dmo.ProcessInput(0, &next, 0, 0, 0), S_OK); break;
      case Drop::kDelivered: ASSERT_EQ(dmo.ProcessOutput(0, 1, &buffer, &status), S_OK); break;
      case Drop::kDestroyed: owned_.reset(); break;
    }
    EXPECT_TRUE(calledBack);
    EXPECT_EQ(held.releases, held.addRefs) << "released exactly once";
    owned_.reset();
    EXPECT_EQ(next.releases, next.addRefs);
  }
}

}  // namespace
}  // namespace fx::dmo::test
