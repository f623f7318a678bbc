// Parameter changes from another thread while frames are processed: every processing call works
// on one split, and no access races (the thread sanitizer build runs this program).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "dmo_test_support.h"
#include "fake_media_buffer.h"

namespace fx::dmo::test {
namespace {

using platform::FakeMediaBuffer;

class ConcurrencyTest : public DmoFixture {};

TEST_F(ConcurrencyTest, ParameterChangesDuringProcessingKeepEachCallConsistent) {
  constexpr int32_t kStride = 1440;
  constexpr uint32_t kRows = 6;
  TestDmo& dmo = Dmo();
  TestType in({.biWidth = 720, .biHeight = 480});
  ASSERT_EQ(dmo.SetInputType(0, in.get(), 0), S_OK);
  ASSERT_EQ(dmo.SetOutputType(0, in.get(), 0), S_OK);
  dmo.put_scale(100);

  std::atomic<bool> done{false};
  std::atomic<int32_t> changes{0};
  std::thread control([&] {
    int32_t i = 0;
    while (!done.load()) {
      dmo.put_scale(i % 101);
      dmo.SetParam(0, static_cast<float>((i * 37) % 101) + 0.5f);
      dmo.SetEnabled(static_cast<DWORD>(i % 3 != 0));
      LONG scale = 0;
      dmo.get_scale(&scale);
      MP_DATA value = 0;
      dmo.GetParam(0, &value);
      DWORD enabled = 0;
      dmo.GetEnabled(&enabled);
      changes.store(++i);
    }
  });

  std::set<uint32_t> skipsSeen;
  std::vector<BYTE> frame(kStride * kRows);
  FakeMediaBuffer output(kStride * kRows);
  // At least 3000 calls, and on until the other thread has made its changes for a while and the
  // processing has seen more than one split (bounded, so that a failure cannot hang).
  for (int call = 0; call < 3000 || ((changes.load() < 2000 || skipsSeen.size() < 2) && call < 2000000); ++call) {
    dmo.calls.clear();
    if (call % 2 == 0) {
      ASSERT_EQ(dmo.Process(static_cast<ULONG>(frame.size()), frame.data(), 0, 0), S_OK);
    } else {
      FakeMediaBuffer input(kStride * kRows, kStride * kRows);
      ASSERT_EQ(dmo.ProcessInput(0, &input, 0, 0, 0), S_OK);
      DMO_OUTPUT_DATA_BUFFER out{};
      out.pBuffer = &output;
      ASSERT_EQ(dmo.ProcessOutput(0, 1, &out, nullptr), S_OK);
      if (!dmo.calls.empty()) {
        ASSERT_EQ(dmo.calls[0].source, input.Data() + (dmo.calls[0].destination - output.Data()));
      }
      for (auto& c : dmo.calls) c.source = frame.data() + (c.source - input.Data());
    }
    if (dmo.calls.empty()) continue;  // processing was off for this call
    ASSERT_EQ(dmo.calls.size(), kRows);
    const uint32_t skip = static_cast<uint32_t>(dmo.calls[0].source - frame.data());  // may be the whole row
    skipsSeen.insert(skip);
    for (uint32_t r = 0; r < kRows; ++r) {
      const auto& c = dmo.calls[r];
      ASSERT_EQ(c.source, frame.data() + r * kStride + skip) << "one split for every row of a call";
      ASSERT_EQ(skip + c.count, static_cast<uint32_t>(kStride)) << "the two halves of the split belong together";
    }
  }
  done.store(true);
  control.join();
  EXPECT_GT(skipsSeen.size(), 1u) << "the changes reached the processing";
}

}  // namespace
}  // namespace fx::dmo::test
