// Row kernels over one 1920x1080 YUY2 frame, each beside a plain memcpy of the same frame in the
// same run. "hot" reuses one frame (and one destination) that stays in the caches; "cold" walks a
// set of distinct frames larger than the last-level cache, one frame per iteration. Every kernel
// runs input to output and in place. After the run a table gives each time relative to the memcpy
// of its working set (medians when --benchmark_repetitions is given).
//
// Environment: FX_BENCH_COLD_FRAMES, the number of distinct frames of the cold set (default 32,
// about 133 MB per buffer set).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effect/row_kernels.h"
#include "effect/tone_curve.h"

namespace {

using fx::effect::ToneCurve;
using fx::effect::ToneRowFn;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kStride = kWidth * 2;
constexpr size_t kFrameBytes = size_t{kStride} * kHeight;

struct Kernel {
  std::string name;
  ToneRowFn row;
  bool usesMmx;
};

class FrameSet {
 public:
  explicit FrameSet(size_t frames) : frames_(frames), bytes_(new uint8_t[frames * kFrameBytes + 64]) {
    std::mt19937 rng(17);
    uint8_t* p = base();
    for (size_t i = 0; i < frames * kFrameBytes; ++i) p[i] = static_cast<uint8_t>(rng() >> 24);
  }
  uint8_t* frame(size_t i) { return base() + (i % frames_) * kFrameBytes; }
  size_t frames() const { return frames_; }

 private:
  // 64-byte aligned start, like a decoder's frame buffer.
  uint8_t* base() {
    const auto raw = reinterpret_cast<uintptr_t>(bytes_.get());
    return reinterpret_cast<uint8_t*>((raw + 63) & ~uintptr_t{63});
  }
  size_t frames_;
  std::unique_ptr<uint8_t[]> bytes_;
};

size_t ColdFrames() {
  const char* env = std::getenv("FX_BENCH_COLD_FRAMES");
  const long n = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
  return n > 0 ? static_cast<size_t>(n) : 32;
}

FrameSet& Sources(bool cold) {
  static FrameSet hot(1);
  static FrameSet coldSet(ColdFrames());
  return cold ? coldSet : hot;
}

FrameSet& Destinations(bool cold) {
  static FrameSet hot(1);
  static FrameSet coldSet(ColdFrames());
  return cold ? coldSet : hot;
}

const ToneCurve& Curve() {
  static const ToneCurve curve = [] {
    ToneCurve c;
    fx::effect::UpdateToneCurve(c, 32, 0);
    return c;
  }();
  return curve;
}

void RunFrame(const Kernel& k, const uint8_t* src, uint8_t* dst) {
  for (uint32_t r = 0; r < kHeight; ++r) k.row(src + size_t{r} * kStride, dst + size_t{r} * kStride, kStride, Curve());
  if (k.usesMmx) fx::effect::ClearMmxState();
}

void BM_Memcpy(benchmark::State& state, bool cold) {
  FrameSet& src = Sources(cold);
  FrameSet& dst = Destinations(cold);
  size_t i = 0;
  for (auto _ : state) {
    std::memcpy(dst.frame(i), src.frame(i), kFrameBytes);
    benchmark::ClobberMemory();
    ++i;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

void BM_Kernel(benchmark::State& state, Kernel k, bool cold, bool inPlace) {
  FrameSet& src = Sources(cold);
  FrameSet& dst = Destinations(cold);
  size_t i = 0;
  for (auto _ : state) {
    uint8_t* in = src.frame(i);
    RunFrame(k, in, inPlace ? in : dst.frame(i));
    benchmark::ClobberMemory();
    ++i;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Collects the time per frame of every benchmark (the median aggregate when repetitions run, else
// the last run) and prints the ratios to memcpy at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      const std::string suffix = "/real_time";
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.resize(name.size() - suffix.size());
      }
      const double ns = run.GetAdjustedRealTime() * TimeUnitToNs(run.time_unit);
      if (run.run_type == Run::RT_Aggregate || medians_.count(name) == 0 || !fromMedian_[name]) {
        medians_[name] = ns;
        fromMedian_[name] = run.run_type == Run::RT_Aggregate;
      }
    }
  }

  void PrintRatios() const {
    std::printf("\nTime per 1920x1080 frame relative to memcpy of the same working set\n");
    std::printf("%-10s %-8s %-14s %10s %8s\n", "set", "kernel", "mode", "ms", "x memcpy");
    for (const char* set : {"hot", "cold"}) {
      const auto base = medians_.find(std::string(set) + "/memcpy");
      if (base == medians_.end()) continue;
      std::printf("%-10s %-8s %-14s %10.3f %8s\n", set, "memcpy", "", base->second / 1e6, "1.00");
      for (const auto& [name, ns] : medians_) {
        const std::string prefix = std::string(set) + "/";
        if (name.rfind(prefix, 0) != 0 || name == base->first) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t slash = rest.find('/');
        std::printf("%-10s %-8s %-14s %10.3f %8.2f\n", set, rest.substr(0, slash).c_str(),
                    rest.substr(slash + 1).c_str(), ns / 1e6, ns / base->second);
      }
    }
  }

 private:
  static double TimeUnitToNs(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1.0;
    }
  }
  std::map<std::string, double> medians_;
  std::map<std::string, bool> fromMedian_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Kernel> kernels = {{"lumamap", &fx::effect::LumaMapRow_C, false}};
  uint32_t count = 0;
  const fx::effect::ToneChromaVariant* variants = fx::effect::ToneChromaVariants(&count);
  for (uint32_t i = 0; i < count; ++i) {
    kernels.push_back({variants[i].name, variants[i].row, variants[i].usesMmxRegisters});
  }
  for (const bool cold : {false, true}) {
    const std::string set = cold ? "cold" : "hot";
    benchmark::RegisterBenchmark((set + "/memcpy").c_str(), BM_Memcpy, cold)
        ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", MinOf);
    for (const Kernel& k : kernels) {
      for (const bool inPlace : {false, true}) {
        const std::string name = set + "/" + k.name + (inPlace ? "/in_place" : "/in_to_out");
        benchmark::RegisterBenchmark(name.c_str(), BM_Kernel, k, cold, inPlace)
            ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", MinOf);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
