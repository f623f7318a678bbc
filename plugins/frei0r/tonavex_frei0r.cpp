// The frei0r filter tonavex: RGBA8888 frames through the effect module. Each frame is converted
// to packed YUY2 with a pixel pair per pixel (rgba_convert.h), processed in place by the module
// through the host library, and converted back with the alpha of the input. The host's doubles in
// 0..1 map onto the effect's parameters (README, "frei0r parameters"); values a host may not give
// (an unknown index, a double outside 0..1 or not a number, an unknown name) are ignored.
//
// The effect works row by row, so a frame may go through it in pieces of rows with the same bytes
// as a whole: a large frame is cut into bands, each on a thread of its own, and each band goes
// through in strips of a few rows that stay in the processor's cache from the conversion to the
// effect and back. Every band has an effect object for its strips and one for its last, shorter
// strip, so that no object is negotiated again from frame to frame.
// The header declares the entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/aligned_memory.h"
#include "host/plugin_effect.h"
#include "host/rgba_convert.h"

namespace {

using fx::host::HostError;
using fx::host::PictureLayout;
using fx::host::YuvMatrix;
using fx::host::YuvRange;

enum ParamIndex { kIntensity, kVariation, kScale, kEnabled, kMatrix, kRange, kParamCount };

struct ParamDescription {
  const char* name;
  int type;
  const char* explanation;
};

constexpr ParamDescription kParams[kParamCount] = {
    {"intensity", F0R_PARAM_DOUBLE,
     "Strength of the tone curve: 0 flattens it most (-64), 0.5 leaves the picture (0), 1 steepens it most (+64)"},
    {"variation", F0R_PARAM_DOUBLE,
     "Where the curve crosses itself: 0 in the shadows (-64), 0.5 at middle grey (0), 1 in the highlights (+64)"},
    {"scale", F0R_PARAM_DOUBLE, "Part of every row, counted from the right, that is processed: 0 none, 1 all (100%)"},
    {"enabled", F0R_PARAM_BOOL, "Process the picture; off passes frames through unchanged"},
    {"matrix", F0R_PARAM_STRING, "YUV matrix the effect works in: bt601 (default) or bt709"},
    {"range", F0R_PARAM_STRING, "YUV range the effect works in: limited (default, as video is coded) or full"},
};

// 0..1 onto -64..64 and 0..100, to the nearest step; and back.
int32_t FromUnit(double d, int32_t low, int32_t high) {
  return static_cast<int32_t>(std::lround(low + d * (high - low)));
}
double ToUnit(int32_t v, int32_t low, int32_t high) {
  const double d = static_cast<double>(v - low) / (high - low);
  return d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d);
}
bool InUnit(double d) { return d >= 0.0 && d <= 1.0; }  // false for NaN

// The module, found from this plugin's own file (see its CMakeLists.txt).
std::string ModulePath() {
  return fx::host::PluginModulePath(reinterpret_cast<const void*>(&ModulePath), TONAVEX_FREI0R_MODULE_FROM_PLUGIN);
}

class Instance {
 public:
  Instance(unsigned width, unsigned height, fx::host::Module& module) : width_(width), height_(height) {
    const unsigned count = BandCount(width, height);
    for (unsigned i = 0; i < count; ++i) {
      const uint32_t first = height * i / count;
      const uint32_t next = height * (i + 1) / count;
      Band band{first, next - first, std::make_unique<fx::host::PluginEffect>(module), nullptr, {}, {}};
      if (band.rows % StripRows() != 0) band.lastStrip = std::make_unique<fx::host::PluginEffect>(module);
      band.strip.resize(size_t{std::min(StripRows(), band.rows)} * width * 4);
      bands_.push_back(std::move(band));
    }
    const auto& stored = bands_.front().effect->Stored();
    intensity_ = stored.intensity;
    variation_ = stored.variation;
    scale_ = stored.scale;
    bytes_ = size_t{width} * height * 4;
    SetConversion();
  }

  void Set(const void* param, int index) {
    if (param == nullptr || index < 0 || index >= kParamCount) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (kParams[index].type == F0R_PARAM_STRING) {
      const char* text = *static_cast<const char* const*>(param);
      if (text == nullptr) return;
      if (index == kMatrix) {
        if (const auto m = fx::host::ParseYuvMatrix(text)) matrix_ = *m;
      } else if (const auto r = fx::host::ParseYuvRange(text)) {
        range_ = *r;
      }
      SetConversion();
      return;
    }
    const double d = *static_cast<const double*>(param);
    if (!InUnit(d)) return;
    switch (index) {
      case kIntensity:
        intensity_ = FromUnit(d, -64, 64);
        given_.intensity = intensity_;
        break;
      case kVariation:
        variation_ = FromUnit(d, -64, 64);
        given_.variation = variation_;
        break;
      case kScale:
        scale_ = FromUnit(d, 0, 100);
        given_.scale = scale_;
        break;
      default:
        enabled_ = d >= 0.5;
        break;
    }
  }

  void Get(void* param, int index) {
    if (param == nullptr || index < 0 || index >= kParamCount) return;
    std::lock_guard<std::mutex> guard(lock_);
    switch (index) {
      case kIntensity:
        *static_cast<double*>(param) = ToUnit(intensity_, -64, 64);
        break;
      case kVariation:
        *static_cast<double*>(param) = ToUnit(variation_, -64, 64);
        break;
      case kScale:
        *static_cast<double*>(param) = ToUnit(scale_, 0, 100);
        break;
      case kEnabled:
        *static_cast<double*>(param) = enabled_ ? 1.0 : 0.0;
        break;
      case kMatrix:
        *static_cast<const char**>(param) = fx::host::YuvMatrixName(matrix_);
        break;
      default:
        *static_cast<const char**>(param) = fx::host::YuvRangeName(range_);
        break;
    }
  }

  void Update(double time, const uint32_t* inframe, uint32_t* outframe) {
    if (inframe == nullptr || outframe == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    const auto* in = reinterpret_cast<const uint8_t*>(inframe);
    auto* out = reinterpret_cast<uint8_t*>(outframe);
    const size_t bytes = bytes_;
    if (!enabled_ || failed_) {
      if (in != out) std::memmove(out, in, bytes);
      return;
    }
    const auto start = std::isfinite(time) && time > 0.0 && time < 9.2e11 ? static_cast<REFERENCE_TIME>(time * 1e7) : 0;
    std::vector<std::thread> threads;
    for (size_t i = 1; i < bands_.size(); ++i) {
      try {
        threads.emplace_back([this, i, in, out, start] { RunBand(bands_[i], in, out, start); });
      } catch (const std::system_error&) {
        RunBand(bands_[i], in, out, start);  // no thread to be had: this one does it
      }
    }
    RunBand(bands_.front(), in, out, start);
    for (std::thread& t : threads) t.join();
    for (Band& band : bands_) {
      if (!band.error.empty()) {
        Fail(band.error.c_str(), in, out);
        break;
      }
    }
  }

 private:
  struct Band {
    uint32_t firstRow;
    uint32_t rows;
    std::unique_ptr<fx::host::PluginEffect> effect;     // for its strips
    std::unique_ptr<fx::host::PluginEffect> lastStrip;  // for a shorter last strip, where it has one
    fx::host::AlignedBytes strip;                        // one strip as YUY2 pairs
    std::string error;                                   // why this band failed on the last frame
  };

  // One band for a small frame, where a thread would cost more than it saves; else up to four.
  static unsigned BandCount(unsigned width, unsigned height) {
    constexpr uint64_t kPixelsPerBand = 128 * 1024;
    const uint64_t byPixels = uint64_t{width} * height / kPixelsPerBand;
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<uint64_t>(std::min<uint64_t>({byPixels, processors, 4, height}), 1, 4));
  }

  // Rows of a strip: about 64 KiB of pairs.
  uint32_t StripRows() const { return std::max<uint32_t>(1, 65536 / (4 * width_)); }

  // The rows of one band, strip by strip: to pairs, through the effect, back. The rows follow each
  // other without padding, so a strip converts as one row.
  void RunBand(Band& band, const uint8_t* in, uint8_t* out, REFERENCE_TIME start) {
    band.error.clear();
    const uint32_t stripRows = StripRows();
    for (uint32_t row = 0; row < band.rows; row += stripRows) {
      const uint32_t rows = std::min(stripRows, band.rows - row);
      const size_t offset = size_t{band.firstRow + row} * width_ * 4;
      const auto pixels = static_cast<uint32_t>(size_t{rows} * width_);
      fx::host::PluginEffect& effect = rows == stripRows ? *band.effect : *band.lastStrip;
      rows_->toPairs(in + offset, band.strip.data(), pixels, coefficients_);
      try {
        effect.Process(band.strip.data(), PictureLayout{2 * width_, rows, 4 * width_}, given_, start);
      } catch (const HostError& e) {
        band.error = e.message;
        return;
      } catch (const std::bad_alloc&) {
        band.error = "out of memory";
        return;
      }
      rows_->toRgba(band.strip.data(), in + offset, out + offset, pixels, coefficients_);
    }
  }

  // Reported once; this frame and the ones that follow pass unchanged.
  void Fail(const char* why, const uint8_t* in, uint8_t* out) {
    std::fprintf(stderr, "tonavex (frei0r): the effect failed: %s; frames pass unchanged\n", why);
    failed_ = true;
    if (in != out) std::memmove(out, in, bytes_);
  }

  void SetConversion() { coefficients_ = fx::host::MakeRgbaYuvCoefficients(matrix_, range_); }

  const unsigned width_;
  const unsigned height_;
  std::mutex lock_;  // a host may share an instance between threads
  std::vector<Band> bands_;
  fx::host::PluginParams given_;  // what the host set; the rest keeps the stored settings
  int32_t intensity_ = 0;
  int32_t variation_ = 0;
  int32_t scale_ = 100;
  bool enabled_ = true;
  bool failed_ = false;
  YuvMatrix matrix_ = YuvMatrix::kBt601;
  YuvRange range_ = YuvRange::kLimited;
  fx::host::RgbaYuvCoefficients coefficients_{};
  const fx::host::RgbaRowVariant* rows_ = &fx::host::BestRgbaRowVariant();
  size_t bytes_ = 0;  // of a frame
};

}  // namespace

extern "C" {

int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  info->name = "tonavex";
  info->author = "Tonavex developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = TONAVEX_VERSION_MAJOR;
  info->minor_version = TONAVEX_VERSION_MINOR;
  info->num_params = kParamCount;
  info->explanation = "Tone curve on the luma, by the Tonavex effect module";
}

void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  if (info == nullptr || param_index < 0 || param_index >= kParamCount) return;
  info->name = kParams[param_index].name;
  info->type = kParams[param_index].type;
  info->explanation = kParams[param_index].explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // Frames up to the effect's 32-bit sizes: 4 bytes a pixel, rows of 2 × width YUY2 pixels.
  if (width == 0 || height == 0 || uint64_t{width} * height * 4 > UINT32_MAX) return nullptr;
  const std::string path = ModulePath();
  if (path.empty()) {
    std::fprintf(stderr, "tonavex (frei0r): no libtonavex.so where this plugin is installed (%s from its folder)\n",
                 TONAVEX_FREI0R_MODULE_FROM_PLUGIN);
    return nullptr;
  }
  try {
    return new Instance(width, height, fx::host::SharedModule(path));
  } catch (const HostError& e) {
    std::fprintf(stderr, "tonavex (frei0r): %s\n", e.message.c_str());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tonavex (frei0r): out of memory for a %ux%u frame\n", width, height);
  }
  return nullptr;
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (instance != nullptr) static_cast<Instance*>(instance)->Set(param, param_index);
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (instance != nullptr) static_cast<Instance*>(instance)->Get(param, param_index);
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  if (instance != nullptr) static_cast<Instance*>(instance)->Update(time, inframe, outframe);
}

}  // extern "C"
