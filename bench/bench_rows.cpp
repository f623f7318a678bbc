// Row kernels over one 1920x1080 YUY2 frame, each measured against three floors in the same
// iterations: a memcpy of the frame, a copy with non-temporal stores, and an in-place
// read-modify-write of the same bytes. "hot" reuses one frame (and one destination) that stays in
// the caches; "cold" walks a set of distinct frames larger than the last-level cache, one frame per
// iteration. Every kernel runs input to output and in place.
//
// Each iteration of a kernel times the three floors and the kernel one after the other, so a change
// of the machine's load falls on all four alike; in the cold set each works on a frame of its own,
// far enough apart that none finds another's bytes in the caches. A floor timed once per set would
// depend on when it ran and, for memcpy, on the C library's choice of non-temporal stores above a
// size threshold (the same kernel reads 0.9x or 1.4x by that alone), hence both copies. After the
// run a table gives each kernel's time and its ratio to the floor of its own mode: the faster copy
// for input to output, the read-modify-write in place (medians when --benchmark_repetitions is
// given).
//
// Environment: FX_BENCH_COLD_FRAMES, the number of distinct frames of the cold set (default 32,
// about 133 MB per buffer set; at least 4).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cpu/cpu_info.h"
#include "kernels/row_kernels.h"
#include "kernels/tone_curve.h"
#include "linux_services.h"
#include "platform/services.h"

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
  return n > 0 ? std::max<size_t>(static_cast<size_t>(n), 4) : 32;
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

// A copy whose stores bypass the caches (the frames are 64-byte aligned).
void StreamCopy(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__SSE2__)
  for (size_t i = 0; i < n; i += 64) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  _mm_sfence();
#else
  std::memcpy(dst, src, n);
#endif
}

// Reads and rewrites every byte; the mask is 0 but comes from memory the compiler cannot see
// through, so the loop stays a load and a store per vector and the frame keeps its bytes.
volatile uint8_t gRewriteMask = 0;
void RewriteInPlace(uint8_t* p, size_t n) {
  const uint8_t mask = gRewriteMask;
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] ^ mask);
}

enum Floor { kMemcpy, kStream, kRewrite, kFloors };
constexpr const char* kFloorNames[kFloors] = {"memcpy", "nt_copy", "rmw"};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The floors on frame `i` (of their own frames in the cold set), each timed; adds to `sums`.
void TimeFloors(bool cold, size_t i, double* sums) {
  FrameSet& src = Sources(cold);
  FrameSet& dst = Destinations(cold);
  const size_t step = cold ? src.frames() / 4 : 0;
  auto t0 = Clock::now();
  std::memcpy(dst.frame(i + step), src.frame(i + step), kFrameBytes);
  benchmark::ClobberMemory();
  auto t1 = Clock::now();
  StreamCopy(dst.frame(i + 2 * step), src.frame(i + 2 * step), kFrameBytes);
  benchmark::ClobberMemory();
  auto t2 = Clock::now();
  RewriteInPlace(src.frame(i + 3 * step), kFrameBytes);
  benchmark::ClobberMemory();
  auto t3 = Clock::now();
  sums[kMemcpy] += Seconds(t0, t1);
  sums[kStream] += Seconds(t1, t2);
  sums[kRewrite] += Seconds(t2, t3);
}

void SetFloorCounters(benchmark::State& state, const double* sums) {
  const double n = static_cast<double>(state.iterations());
  for (int f = 0; f < kFloors; ++f) state.counters[kFloorNames[f]] = benchmark::Counter(1e3 * sums[f] / n);
}

// One floor alone, for its own line in the console output.
void BM_Floor(benchmark::State& state, bool cold, Floor floor) {
  FrameSet& src = Sources(cold);
  FrameSet& dst = Destinations(cold);
  size_t i = 0;
  for (auto _ : state) {
    switch (floor) {
      case kMemcpy: std::memcpy(dst.frame(i), src.frame(i), kFrameBytes); break;
      case kStream: StreamCopy(dst.frame(i), src.frame(i), kFrameBytes); break;
      default: RewriteInPlace(src.frame(i), kFrameBytes); break;
    }
    benchmark::ClobberMemory();
    ++i;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

void BM_Kernel(benchmark::State& state, Kernel k, bool cold, bool inPlace) {
  FrameSet& src = Sources(cold);
  FrameSet& dst = Destinations(cold);
  double floors[kFloors] = {};
  size_t i = 0;
  for (auto _ : state) {
    TimeFloors(cold, i, floors);
    uint8_t* in = src.frame(i);
    const auto t0 = Clock::now();
    RunFrame(k, in, inPlace ? in : dst.frame(i));
    benchmark::ClobberMemory();
    state.SetIterationTime(Seconds(t0, Clock::now()));
    ++i;
  }
  SetFloorCounters(state, floors);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Collects, for every benchmark, its time per frame and the floors timed with it (the median
// aggregate when repetitions run, else the last run) and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      for (const std::string suffix : {"/manual_time", "/real_time"}) {
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
          name.resize(name.size() - suffix.size());
        }
      }
      if (run.run_type != Run::RT_Aggregate && fromMedian_[name]) continue;
      fromMedian_[name] = run.run_type == Run::RT_Aggregate;
      Row& row = rows_[name];
      row.ms = run.GetAdjustedRealTime() * TimeUnitToNs(run.time_unit) / 1e6;
      for (int f = 0; f < kFloors; ++f) {
        const auto c = run.counters.find(kFloorNames[f]);
        row.floors[f] = c != run.counters.end() ? c->second.value : 0.0;
      }
    }
  }

  void PrintRatios() const {
    std::printf("\nTime per 1920x1080 frame, with the floors timed in the same iterations (ms), and the ratio "
                "to the floor of the mode\n(input to output: the faster copy; in place: the read-modify-write)\n");
    std::printf("%-5s %-8s %-10s %8s %8s %8s %8s %8s\n", "set", "kernel", "mode", "ms", "memcpy", "nt_copy", "rmw",
                "x floor");
    for (const char* set : {"hot", "cold"}) {
      const std::string prefix = std::string(set) + "/";
      for (const auto& [name, row] : rows_) {
        if (name.rfind(prefix, 0) != 0 || row.floors[kRewrite] == 0.0) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t slash = rest.find('/');
        const std::string mode = rest.substr(slash + 1);
        const double floor =
            mode == "in_place" ? row.floors[kRewrite] : std::min(row.floors[kMemcpy], row.floors[kStream]);
        std::printf("%-5s %-8s %-10s %8.3f %8.3f %8.3f %8.3f %8.2f\n", set, rest.substr(0, slash).c_str(),
                    mode.c_str(), row.ms, row.floors[kMemcpy], row.floors[kStream], row.floors[kRewrite],
                    row.ms / floor);
      }
    }
  }

 private:
  struct Row {
    double ms = 0;
    double floors[kFloors] = {};
  };
  static double TimeUnitToNs(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1.0;
    }
  }
  std::map<std::string, Row> rows_;
  std::map<std::string, bool> fromMedian_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Kernel> kernels = {{"lumamap", &fx::effect::LumaMapRow_C, false}};
  // The variants the processor probe says this processor runs.
  fx::platform::SetServices(fx::platform::LinuxServices());
  const fx::cpu::CCpuInfo probe;
  const fx::effect::ProcessorSupport support{probe.features, probe.vectors};
  uint32_t count = 0;
  const fx::effect::ToneChromaVariant* variants = fx::effect::ToneChromaVariants(&count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!fx::effect::RunsOn(variants[i], support)) continue;
    kernels.push_back({variants[i].name, variants[i].row, variants[i].usesMmxRegisters});
  }
  for (const bool cold : {false, true}) {
    const std::string set = cold ? "cold" : "hot";
    for (int f = 0; f < kFloors; ++f) {
      benchmark::RegisterBenchmark((set + "/" + kFloorNames[f]).c_str(), BM_Floor, cold, static_cast<Floor>(f))
          ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", MinOf);
    }
    for (const Kernel& k : kernels) {
      for (const bool inPlace : {false, true}) {
        const std::string name = set + "/" + k.name + (inPlace ? "/in_place" : "/in_to_out");
        benchmark::RegisterBenchmark(name.c_str(), BM_Kernel, k, cold, inPlace)
            ->Unit(benchmark::kMicrosecond)->UseManualTime()->ComputeStatistics("min", MinOf);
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
