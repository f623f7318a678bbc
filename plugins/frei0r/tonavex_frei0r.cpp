// The frei0r filter tonavex: RGBA8888 frames through the effect module. Each frame is converted
// to packed YUY2 with a pixel pair per pixel (rgba_convert.h), processed in place by the module
// through the host library, and converted back with the alpha of the input. The host's doubles in
// 0..1 map onto the effect's parameters (README, "frei0r parameters"); values a host may not give
// (an unknown index, a double outside 0..1 or not a number, an unknown name) are ignored.
// The header declares the entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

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
  Instance(unsigned width, unsigned height, fx::host::Module& module)
      : width_(width), height_(height), effect_(module) {
    const auto& stored = effect_.Stored();
    intensity_ = stored.intensity;
    variation_ = stored.variation;
    scale_ = stored.scale;
    frame_.resize(size_t{width} * height * 4);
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
    const size_t bytes = frame_.size();
    if (!enabled_ || failed_) {
      if (in != out) std::memmove(out, in, bytes);
      return;
    }
    // The rows follow each other without padding: the frame converts as one row.
    const auto pixels = static_cast<uint32_t>(size_t{width_} * height_);
    rows_->toPairs(in, frame_.data(), pixels, coefficients_);
    const PictureLayout layout{2 * width_, height_, 4 * width_};
    const auto start = std::isfinite(time) && time > 0.0 && time < 9.2e11 ? static_cast<REFERENCE_TIME>(time * 1e7) : 0;
    try {
      effect_.Process(frame_.data(), layout, given_, start);
    } catch (const HostError& e) {
      Fail(e.message.c_str(), in, out);
      return;
    } catch (const std::bad_alloc&) {
      Fail("out of memory", in, out);
      return;
    }
    rows_->toRgba(frame_.data(), in, out, pixels, coefficients_);
  }

 private:
  // Reported once; this frame and the ones that follow pass unchanged.
  void Fail(const char* why, const uint8_t* in, uint8_t* out) {
    std::fprintf(stderr, "tonavex (frei0r): the effect failed: %s; frames pass unchanged\n", why);
    failed_ = true;
    if (in != out) std::memmove(out, in, frame_.size());
  }

  void SetConversion() { coefficients_ = fx::host::MakeRgbaYuvCoefficients(matrix_, range_); }

  const unsigned width_;
  const unsigned height_;
  std::mutex lock_;  // a host may share an instance between threads
  fx::host::PluginEffect effect_;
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
  fx::host::AlignedBytes frame_;  // the frame as YUY2 pairs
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
