// Curve changes from one thread while another processes frames: every processing call works with
// one complete curve, and the parameters read back always form a pair that was set together.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "com/com_test_support.h"
#include "kernels/row_kernels.h"
#include "effect/tonavex.h"
#include "server/com_object.h"

namespace {

using fx::effect::CTonavex;

// Processes 400 frames on the test's own thread while a writer cycles set_property through five
// pairs and a reader polls get_property. Since the rows of the input frame are identical, a curve
// that changed within a call would show as rows that differ, or as a first row matching none of
// the results computed beforehand. The loops only count such cases, and the counts are checked
// once both threads have been joined.
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 24;
constexpr uint32_t kRowBytes = kWidth * 2;

struct Pair {
  LONG intensity, variation;
};
// The pair {0, 0} has to stay in the list: an object without stored settings starts with it, so
// reads and frames before the writer's first change match it.
constexpr Pair kPairs[] = {{0, 0}, {32, 0}, {-48, 20}, {64, 64}, {-64, -64}};

class TonavexConcurrencyTest : public testing::TestWithParam<const char*> {
 protected:
  fx::test::FakeServices services_;
};

TEST_P(TonavexConcurrencyTest, RowsNeverSeeAPartlyChangedCurve) {
  services_.Environment().Set(fx::effect::kKernelEnvironmentVariable, GetParam());
  IMediaObject* media = nullptr;
  ASSERT_EQ(fx::server::FxCreateInstance<CTonavex>(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&media)),
            S_OK);
  auto& object = static_cast<CTonavex&>(*media);
  fx::test::Negotiate(media, kWidth, kHeight);

  // Every row of the frame holds the same bytes, so every row of a result must come out the same,
  // and equal to the row of one of the pairs.
  const std::vector<BYTE> row = fx::test::PatternFrame(kRowBytes, 5);
  std::vector<BYTE> frame;
  for (int32_t y = 0; y < kHeight; ++y) frame.insert(frame.end(), row.begin(), row.end());
  std::vector<std::vector<BYTE>> candidates;
  for (const Pair& pair : kPairs) {
    fx::effect::ToneCurve curve;
    fx::effect::UpdateToneCurve(curve, pair.intensity, pair.variation);
    std::vector<BYTE> out(kRowBytes);
    // The expected rows come from the C kernels, so whichever variant the object chose has to
    // produce the same bytes.
    if (object.UsesMmx()) {
      fx::effect::ToneChromaRow_C(row.data(), out.data(), kRowBytes, curve);
    } else {
      fx::effect::LumaMapRow_C(row.data(), out.data(), kRowBytes, curve);
    }
    candidates.push_back(out);
  }

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      const Pair& pair = kPairs[i % std::size(kPairs)];
      object.set_property(pair.intensity, pair.variation);
    }
  });
  std::atomic<int> inconsistentReads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      LONG intensity = 0, variation = 0;
      object.get_property(&intensity, &variation);
      bool known = false;
      // Both values must match within one pair: 32 with 20 counts as wrong although each occurs in
      // the list.
      for (const Pair& pair : kPairs) known |= pair.intensity == intensity && pair.variation == variation;
      if (!known) ++inconsistentReads;
    }
  });

  auto* inPlace = static_cast<IMediaObjectInPlace*>(&object);
  int mixedFrames = 0;
  int unknownRows = 0;
  for (int iteration = 0; iteration < 400; ++iteration) {
    // Processing overwrites its buffer, so each call starts from a fresh copy.
    std::vector<BYTE> work = frame;
    ASSERT_EQ(inPlace->Process(static_cast<ULONG>(work.size()), work.data(), 0, DMO_INPLACE_NORMAL), S_OK);
    const BYTE* first = work.data();
    bool known = false;
    for (const auto& candidate : candidates) known |= std::memcmp(first, candidate.data(), kRowBytes) == 0;
    if (!known) ++unknownRows;
    for (int32_t y = 1; y < kHeight; ++y) {
      if (std::memcmp(first, work.data() + y * kRowBytes, kRowBytes) != 0) {
        ++mixedFrames;
        break;
      }
    }
  }
  // Both loops run until this flag is set, so it comes before the joins. The joins come before
  // Release because the threads use the object without a reference of their own.
  stop = true;
  writer.join();
  reader.join();
  EXPECT_EQ(mixedFrames, 0);
  EXPECT_EQ(unknownRows, 0);
  EXPECT_EQ(inconsistentReads.load(), 0);
  EXPECT_EQ(media->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, TonavexConcurrencyTest, testing::Values("scalar", "mmx"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
