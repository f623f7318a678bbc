// Row kernels of the 32-bit Windows build (MMX among them), timed the way bench_rows times the
// Linux build: one 1920x1080 YUY2 frame, hot (one frame reused) and cold (a set of distinct frames
// larger than the last-level cache), each kernel beside memcpy of the same working set. A plain
// std::chrono loop, since this build has no benchmark library; run it under Wine or on Windows:
//   cmake/wine-run.sh build/linux/wine/prefix build/linux/win32/bin/bench_rows_win32.exe [ROUNDS]
// Each line gives the median of the repetitions as a multiple of memcpy's median.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cpu/cpu_info.h"
#include "kernels/row_kernels.h"
#include "kernels/tone_curve.h"
#include "win32_services.h"
#include "platform/services.h"

namespace {

using fx::effect::ToneCurve;
using fx::effect::ToneRowFn;

constexpr size_t kWidth = 1920;
constexpr size_t kHeight = 1080;
constexpr size_t kStride = kWidth * 2;
constexpr size_t kFrameBytes = kStride * kHeight;
constexpr size_t kColdFrames = 24;  // 100 MB per buffer set

struct Kernel {
  const char* name;
  ToneRowFn row;  // null: memcpy
  bool usesMmx;
};

// 64-byte aligned frames, like a decoder's.
class Frames {
 public:
  explicit Frames(size_t n) : raw_(new uint8_t[n * kFrameBytes + 64]) {
    base_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw_.get()) + 63) & ~uintptr_t{63});
    std::mt19937 rng(17);
    for (size_t i = 0; i < n * kFrameBytes; ++i) base_[i] = static_cast<uint8_t>(rng() >> 24);
  }
  uint8_t* frame(size_t i) { return base_ + i * kFrameBytes; }

 private:
  std::unique_ptr<uint8_t[]> raw_;
  uint8_t* base_;
};

double MedianMs(const Kernel& k, Frames& src, Frames& dst, size_t frames, bool inPlace, const ToneCurve& curve,
                int reps) {
  std::vector<double> ms;
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t f = 0; f < frames; ++f) {
      uint8_t* in = src.frame(f);
      uint8_t* out = inPlace ? in : dst.frame(f);
      if (k.row == nullptr) {
        std::memcpy(out, in, kFrameBytes);
        continue;
      }
      for (size_t y = 0; y < kHeight; ++y) k.row(in + y * kStride, out + y * kStride, kStride, curve);
      if (k.usesMmx) fx::effect::ClearMmxState();
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                 static_cast<double>(frames));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  Frames hotSrc(1), hotDst(1), coldSrc(kColdFrames), coldDst(kColdFrames);
  ToneCurve curve;
  fx::effect::UpdateToneCurve(curve, 32, 0);
  std::vector<Kernel> kernels = {{"lumamap", &fx::effect::LumaMapRow_C, false}};
  // The variants the processor probe says this processor runs.
  fx::platform::SetServices(fx::platform::Win32Services(nullptr));
  const fx::cpu::CCpuInfo probe;
  const fx::effect::ProcessorSupport support{probe.features, probe.vectors};
  uint32_t count = 0;
  const fx::effect::ToneChromaVariant* variants = fx::effect::ToneChromaVariants(&count);
  for (uint32_t i = 0; i < count; ++i) {
    if (fx::effect::RunsOn(variants[i], support)) {
      kernels.push_back({variants[i].name, variants[i].row, variants[i].usesMmxRegisters});
    }
  }
  const Kernel memcpyKernel{"memcpy", nullptr, false};
  for (int round = 0; round < rounds; ++round) {
    const double hotBase = MedianMs(memcpyKernel, hotSrc, hotDst, 1, false, curve, 201);
    const double coldBase = MedianMs(memcpyKernel, coldSrc, coldDst, kColdFrames, false, curve, 9);
    std::printf("32-bit build, round %d: memcpy %.3f ms hot, %.3f ms cold\n", round + 1, hotBase, coldBase);
    std::printf("%-10s %22s %22s\n", "kernel", "hot in place / to out", "cold in place / to out");
    for (const Kernel& k : kernels) {
      const double hotIn = MedianMs(k, hotSrc, hotDst, 1, true, curve, 101);
      const double hotOut = MedianMs(k, hotSrc, hotDst, 1, false, curve, 101);
      const double coldIn = MedianMs(k, coldSrc, coldDst, kColdFrames, true, curve, 7);
      const double coldOut = MedianMs(k, coldSrc, coldDst, kColdFrames, false, curve, 7);
      std::printf("%-10s %12.2f / %6.2f %12.2f / %6.2f\n", k.name, hotIn / hotBase, hotOut / hotBase, coldIn / coldBase,
                  coldOut / coldBase);
    }
  }
  return 0;
}
