// Fuzz target "dmo": a hostile host drives one video DMO through a random sequence of calls:
// input and output types with any GUIDs, format sizes, rectangles, widths, heights and bit counts
// (null blocks and null types included), Scale through put_scale and SetParam (NaN, infinities,
// huge values), the processing switch, curve changes, buffers of any length and capacity into
// ProcessInput, ProcessOutput and Process, failing buffers and failing task memory.
//
// The object runs the real row kernels of the effect. Beyond the sanitizers, the run checks what
// the host can see: the streaming state and piece lengths against a model, the untouched parts of
// in-place frames, the pass-through copy while switched off, the fast kernel against its reference,
// and at the end that every format block, buffer and IUnknown the object took was given back.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dmo/video_fx_dmo.h"
#include "kernels/row_kernels.h"
#include "effect/tonavex.h"
#include "kernels/tone_curve.h"
#include "fake_com_runtime.h"
#include "fake_environment.h"
#include "fake_processor.h"
#include "fuzz_com_objects.h"
#include "fuzz_input.h"
#include "linux_memory_registry.h"
#include "machine/machine_support.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "server/module.h"
#include "settings/registry_root.h"
#include "tonavex/tonavex.h"
#include "unit/dmo/test_dmo.h"

namespace fx::fuzz {

// Lives outside the unnamed namespace, so other translation units and headers of the target can
// link to it. The entry point requires it to be zero after each run, and nothing in this file
// resets it, so a leftover count would carry over into the next run.
int g_liveHostObjects = 0;

namespace {

using dmo::CVideoFxDmo;

constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();

// FX_FUZZ_TRACE=1 prints the calls of a run, for reading a finding.
void Trace(const char* format, ...) {
  // Read once, on the first call, and kept for the life of the process; changing the variable
  // later has no effect.
  static const bool enabled = std::getenv("FX_FUZZ_TRACE") != nullptr;
  if (!enabled) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// memcmp that accepts empty ranges with null pointers.
bool SameBytes(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// The video DMO with the effect's kernels: ProcessRowMmx runs a variant of the fixed-point kernel
// (checked byte for byte against the portable reference), ProcessRowScalar the luma map.
// The shared test DMO of the unit tests, with these kernels instead of the recording ones.
class FuzzDmo final : public dmo::test::TestDmoBase {
 public:
  // The variant is kept as a pointer, not copied, so it must be non-null and outlive the object.
  // The table entries collected in Session::Run meet this.
  FuzzDmo(uint32_t paramCount, const char* keyPath, uint32_t merit, bool useMmx,
          const effect::ToneChromaVariant* variant) noexcept
      : TestDmoBase(paramCount, keyPath, merit,
                    effect::RowKernelChoice{useMmx, variant, useMmx && variant->usesMmxRegisters}),
        variant_(variant) {}

  void SetCurve(int32_t intensity, int32_t variation, int32_t intensityMin, int32_t intensityMax) noexcept {
    curve_.intensityMin = intensityMin;
    curve_.intensityMax = intensityMax;
    // Subtracts as unsigned because the bounds can be any int32 values: -120 and 120 give 240,
    // while INT32_MIN and INT32_MAX give 0xFFFFFFFF, stored as -1, where a signed subtraction
    // would overflow.
    curve_.intensityRange = static_cast<int32_t>(static_cast<uint32_t>(intensityMax) -
                                                 static_cast<uint32_t>(intensityMin));
    effect::UpdateToneCurve(curve_, intensity, variation);
  }

  // A null destination means the row is transformed in place. The row length comes from
  // KernelCount(), and the curve is whatever the last SetCurve left.
  void ProcessRowMmx(const BYTE* source, BYTE* destination) noexcept override {
    const uint32_t count = KernelCount();
    BYTE* out = destination != nullptr ? destination : const_cast<BYTE*>(source);
    // Rows that overlap without coinciding (a host passing the held input buffer as output, with
    // wider output rows) have no defined result; only their memory safety is checked.
    const ptrdiff_t offset = out - source;
    // True only for a partial overlap. With count 8, offsets of 4 and -4 overlap, offsets of 8 and
    // -8 are merely adjacent, and 0 is the in-place case, which has a defined result and is still
    // compared.
    const bool overlapping = offset != 0 && offset < static_cast<ptrdiff_t>(count) &&
                             -offset < static_cast<ptrdiff_t>(count);
    // When the variant is the portable kernel itself there is nothing to compare it with, so the
    // second pass is skipped.
    const bool compare = variant_->row != &effect::ToneChromaRow_C && !overlapping;
    // The reference must run before the variant: in place, the variant overwrites the source bytes
    // the reference has to read. It writes to scratch memory, so the source is still intact for
    // the variant.
    if (compare) {
      reference_.resize(count);
      effect::ToneChromaRow_C(source, reference_.data(), count, curve_);
    }
    variant_->row(source, out, count, curve_);
    if (compare && !SameBytes(out, reference_.data(), count)) {
      Fail("fast kernel differs from the reference",
           std::string(variant_->name) + ", " + std::to_string(count) + " bytes, destination - source " +
               std::to_string(out - source));
    }
  }
  void ProcessRowScalar(const BYTE* source, BYTE* destination) noexcept override {
    BYTE* out = destination != nullptr ? destination : const_cast<BYTE*>(source);
    effect::LumaMapRow_C(source, out, KernelCount(), curve_);
  }

 private:
  const effect::ToneChromaVariant* variant_;
  effect::ToneCurve curve_{};
  // Scratch for the expected row. It is a member rather than a local so that its memory is reused
  // from row to row.
  std::vector<BYTE> reference_;
};

// A media type as a host builds it, owning its format block (exactly cbFormat bytes) and its
// IUnknown reference.
struct HostType {
  // pbFormat points into block, and pUnk is one owned reference. A copy would share both and
  // release pUnk twice, which is why copying is deleted. The block itself is freed by its
  // unique_ptr, after the destructor body has released pUnk.
  DMO_MEDIA_TYPE mt{};
  std::unique_ptr<BYTE[]> block;
  HostType() = default;
  HostType(const HostType&) = delete;
  HostType& operator=(const HostType&) = delete;
  ~HostType() {
    if (mt.pUnk != nullptr) mt.pUnk->Release();
  }
};

constexpr GUID kOddGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Three of the eight values give the video major type and the others give GUIDs of different
// roles, so a subtype or a format GUID can land in the major type field. The last case splits
// between one fixed unknown GUID and sixteen raw input bytes.
GUID PickGuid(FuzzInput& in) {
  switch (in.Below(8)) {
    case 0: case 1: case 2: return MEDIATYPE_Video;
    case 3: return MEDIASUBTYPE_YUY2;
    case 4: return FORMAT_VideoInfo;
    case 5: return FORMAT_VideoInfo2;
    case 6: return GUID_NULL;
    default: return in.Bool() ? kOddGuid : in.Raw<GUID>();
  }
}

GUID PickSubtype(FuzzInput& in) { return in.OneIn(6) ? PickGuid(in) : MEDIASUBTYPE_YUY2; }

// Four of the six values give one of the two format types whose block layout BuildType knows; the
// rest can be any GUID.
GUID PickFormatType(FuzzInput& in) {
  switch (in.Below(6)) {
    case 0: case 1: return FORMAT_VideoInfo;
    case 2: case 3: return FORMAT_VideoInfo2;
    default: return PickGuid(in);
  }
}

// The edges sit around small widths and around 720, plus values whose products leave 32 bits:
// 0x40000000 pixels of 2 bytes make 0x80000000, one past INT32_MAX, and 0x10000000 pixels of 16
// bits make 2^32, which is 0 in 32-bit arithmetic.
int32_t PickDimension(FuzzInput& in) {
  return in.EdgeOr<int32_t>({0, 1, 2, 3, 4, 5, 8, 9, 16, 17, 32, 64, 320, 640, 719, 720, 721, 1920, -1, -2,
                             -16, -720, kI32Max, kI32Min, 0x40000000, 0x10000000});
}

// 16 is listed three times to weight the pick towards the depth of YUY2, so that more of the types
// get past the format checks.
uint16_t PickBitCount(FuzzInput& in) {
  return in.EdgeOr<uint16_t>({16, 16, 16, 0, 1, 8, 12, 15, 17, 24, 32, 48, 64, 0x7FFF, 0x8000, 0xFFFF});
}

// -v in wrapping arithmetic (INT32_MIN stays itself).
int32_t Negated(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// Writes the field only when all four of its bytes fit. In a block of 47 bytes a field at offset
// 44 would end at 48, so it is skipped and its bytes stay zero. This lets BuildType fill a
// truncated block without checking each field.
void PutI32(BYTE* block, uint32_t size, uint32_t offset, int32_t value) {
  if (offset + 4 <= size) std::memcpy(block + offset, &value, 4);
}

// Expects a newly constructed HostType: pUnk is overwritten without releasing an earlier one. The
// order of the picks is part of the input format, so moving or adding one changes what saved
// inputs mean from that point on.
void BuildType(FuzzInput& in, HostType& type) {
  DMO_MEDIA_TYPE& mt = type.mt;
  mt.majortype = in.OneIn(8) ? PickGuid(in) : MEDIATYPE_Video;
  mt.subtype = PickSubtype(in);
  mt.bFixedSizeSamples = in.OneIn(10) ? in.EdgeOr<BOOL>({0, 2, -1}) : 1;
  mt.bTemporalCompression = in.OneIn(10) ? in.EdgeOr<BOOL>({1, 2, -1}) : 0;
  mt.lSampleSize = in.Raw<ULONG>();
  mt.formattype = PickFormatType(in);
  // The new object's reference belongs to the HostType, whose destructor releases it. A reference
  // the DMO takes must be given back separately, or the count at the end of the run is not zero.
  if (in.OneIn(12)) mt.pUnk = new FuzzUnknown();

  // Usually the layout follows the format type; one time in four it is drawn independently, so a
  // block can be laid out for the other header than the one its type announces.
  const bool layout2 = in.OneIn(4) ? in.Bool() : mt.formattype == FORMAT_VideoInfo2;
  // The bitmap header of 40 bytes follows 48 bytes in VIDEOINFOHEADER and 72 bytes in
  // VIDEOINFOHEADER2, hence 88 and 112.
  const uint32_t natural = layout2 ? 112 : 88;
  uint32_t cb = natural;
  // The listed lengths fall on and next to the places where a reader's bounds matter: 47 and 48
  // around the start of the bitmap header, 87 to 89 and 111 to 113 around the end of each full
  // header.
  if (in.OneIn(4)) cb = in.Length(1024, {0, 1, 16, 32, 47, 48, 60, 87, 88, 89, 111, 112, 113, 200});
  mt.cbFormat = cb;
  // cbFormat keeps its value here, so the size may be nonzero while the pointer is null. The block
  // must not be filled in this case, hence the early return.
  if (in.OneIn(16)) {
    mt.pbFormat = nullptr;  // a size without a block
    return;
  }
  // Allocated with exactly cb bytes, so a read one byte past cbFormat leaves the allocation and
  // the address sanitizer sees it. The parentheses zero the block, which keeps unset fields
  // deterministic. With cb of 0 the pointer is non-null but nothing may be read through it.
  type.block.reset(new BYTE[cb]());
  BYTE* block = type.block.get();
  mt.pbFormat = block;
  const uint32_t bmi = layout2 ? 72 : 48;
  // rcSource and rcTarget: mostly zero or the picture, sometimes anything.
  const int32_t width = PickDimension(in);
  const int32_t height = in.Bool() ? PickDimension(in) : Negated(PickDimension(in));
  for (uint32_t rect = 0; rect < 2; ++rect) {
    const uint32_t base = rect * 16;
    // Values 2 and 3 both reach the default case. In case 1 only right and bottom are set, leaving
    // left and top at zero, so the rectangle covers the picture; a negative height is turned
    // positive, except INT32_MIN, which stays as it is.
    switch (in.Below(4)) {
      case 0: break;
      case 1:
        PutI32(block, cb, base + 8, width);
        PutI32(block, cb, base + 12, height < 0 ? Negated(height) : height);
        break;
      default:
        for (uint32_t f = 0; f < 4; ++f) PutI32(block, cb, base + 4 * f, PickDimension(in));
    }
  }
  PutI32(block, cb, bmi + 0, 40);
  PutI32(block, cb, bmi + 4, width);
  PutI32(block, cb, bmi + 8, height);
  const uint16_t bits = PickBitCount(in);
  // The bit count is at offset 14 of BITMAPINFOHEADER and needs the two bytes up to offset 16. The
  // plane count just before it is left at zero.
  if (bmi + 16 <= cb) std::memcpy(block + bmi + 14, &bits, 2);
  // A few stray bytes anywhere in the block.
  for (uint32_t n = in.Below(4); n > 0 && cb > 0; --n) block[in.Below(cb)] = in.Byte();
}

// The streaming state as the host should observe it.
struct StreamModel {
  bool held = false;
  std::vector<BYTE> data;  // the held buffer's bytes as they were given
  // Counts input bytes consumed, not output bytes produced; the two differ when the strides
  // differ. It never exceeds data.size().
  size_t delivered = 0;
  // Only compared with other buffers' addresses to detect aliasing, never read through.
  const BYTE* bufferData = nullptr;  // where the held buffer's bytes live
  bool overwritten = false;          // output went into the held buffer itself: data no longer known
};

// The platform of one run: the effect object reads its settings from the registry, its kernel
// override from the environment and its kernel choice from the processor.
struct FuzzPlatform {
  platform::LinuxMemoryRegistry registry;
  platform::FakeEnvironment environment;
  platform::FakeVersion version;
  platform::FakeFaultGuard guard;
  // Must stay below guard: members are built in declaration order, and this one is constructed
  // from guard.
  platform::FakeProcessor processor{guard};
  platform::FakeComRuntime com;

  // The result holds plain pointers to the members, so this object has to outlive every use of it,
  // including the ScopedServices made from it.
  platform::Services Services() {
    // The qualified name is needed because inside this class the plain name Services means the
    // method.
    platform::Services services;
    services.registry = &registry;
    services.environment = &environment;
    services.version = &version;
    services.processor = &processor;
    services.faultGuard = &guard;
    services.com = &com;
    return services;
  }
};

constexpr char kSettingsKey[] = "Software\\Norvale\\Mira5\\Tonavex";
constexpr const char* kSettingNames[] = {"Scale", "Intensity", "Variation", "VLUINTENSITYMAX", "VLUINTENSITYMIN",
                                         "Merit"};

// False for a missing key or value, another type or another size. After a failure *value may or
// may not have been written, so callers test the result first.
bool ReadStoredDword(platform::Registry& registry, const char* name, uint32_t* value) {
  platform::RegKey key = 0;
  if (registry.OpenKey(platform::kHkeyCurrentUser, kSettingsKey, platform::kKeyRead, &key) != 0) return false;
  uint32_t type = 0;
  uint32_t size = 4;
  const int32_t result = registry.QueryValue(key, name, &type, reinterpret_cast<uint8_t*>(value), &size);
  registry.CloseKey(key);
  return result == 0 && type == platform::kRegDword && size == 4;
}

// Plays the host for one object over one input. It runs in one of two modes: over FuzzDmo, where
// base_ is set, or over the registered effect, where effect_ is set. dmo_ points to the object in
// both, so the steps work for either, and steps that differ test effect_.
class Session {
 public:
  Session(FuzzInput& in, FuzzPlatform& platform) : in_(in), platform_(platform) {}

  void Run() {
    // The variants this processor runs.
    static const std::vector<const effect::ToneChromaVariant*> runnable = [] {
      uint32_t count = 0;
      const effect::ToneChromaVariant* all = effect::ToneChromaVariants(&count);
      std::vector<const effect::ToneChromaVariant*> out;
      for (uint32_t i = 0; i < count; ++i) {
        // Running a variant the processor lacks the instructions for would end the process with an
        // illegal instruction, so only supported ones are kept. The pointers refer to the table
        // returned by ToneChromaVariants, which therefore has to last as long as this static list.
        if (effect::RunsOn(all[i], fx::machine::MachineSupport())) out.push_back(&all[i]);
      }
      return out;
    }();
    // The top bit selects the mode and a byte below 0x80 selects the kernel: with 3 runnable
    // variants, 0x05 takes number 5 % 3 = 2. The modulo requires at least one runnable variant.
    const uint8_t first = in_.Byte();
    if (first & 0x80) {
      RunEffect();
      return;
    }
    const effect::ToneChromaVariant* variant = runnable[first % runnable.size()];
    const bool useMmx = in_.Bool();
    const uint32_t paramCount = in_.OneIn(8) ? in_.Below(70) : 3;
    std::string keyPath;
    // Builds a path of up to 89 letters. n counts down, so a length of 3 gives "DCB".
    for (uint32_t n = in_.OneIn(8) ? in_.Below(90) : 0; n > 0; --n) keyPath.push_back(static_cast<char>('A' + n % 26));
    const uint32_t merit = in_.Raw<uint32_t>();

    auto object = std::make_unique<FuzzDmo>(paramCount, in_.OneIn(8) ? nullptr : keyPath.c_str(), merit, useMmx,
                                            variant);
    Check(object->Constructed(), "construction failed with memory available");
    dmo_ = object.get();
    base_ = object.get();
    // Comes before the first step so that the kernels never process a row with the
    // zero-initialized curve. effect_ is null here, so this goes through base_.
    SetRandomCurve();
    dmo_->put_scale(100);

    // Ends when the input is used up, and after 400 steps at the latest, which bounds the time of
    // a run with a long input.
    for (int ops = 0; ops < 400 && !in_.Empty(); ++ops) Step();

    // The object goes first and gives back the input buffer it may still hold; the session's own
    // references follow in ReleaseRetained.
    object.reset();
    dmo_ = nullptr;
    base_ = nullptr;
    ReleaseRetained();
  }

 private:
  // Returns the references taken by Keep. The list may contain one buffer twice, and each entry
  // then stands for a reference of its own.
  void ReleaseRetained() {
    for (IMediaBuffer* buffer : retained_) buffer->Release();
    retained_.clear();
  }

  // The effect object itself, created through the module's class factory over stored settings of
  // any value and type; at its release it must store the parameters it had.
  void RunEffect() {
    platform::RegKey key = 0;
    // One time in four the settings exist only machine-wide. The checks at the end still read the
    // user's key, so the object must have stored its values there in this case too.
    Check(platform_.registry.CreateKey(in_.OneIn(4) ? platform::kHkeyLocalMachine : platform::kHkeyCurrentUser,
                                       kSettingsKey, 0, platform::kKeyAllAccess, &key) == 0,
          "settings key cannot be created");
    for (const char* name : kSettingNames) {
      if (in_.OneIn(3)) continue;
      // Read as signed, 0xFFFFFF88 is -120, and 0x80000000 and 0x7FFFFFFF are the int32 limits.
      const uint32_t value = in_.EdgeOr<uint32_t>({0, 1, 33, 64, 100, 101, 128, 120, 0xFFFFFF88u, 0x7FFFFFFFu,
                                                   0x80000000u, 0xFFFFFFFFu, 0x40, 0x3F});
      // Eight bytes, because size below can be as large as 8. The bytes after the value are zero.
      uint8_t bytes[8] = {};
      std::memcpy(bytes, &value, 4);
      uint32_t type = platform::kRegDword;
      uint32_t size = 4;
      if (in_.OneIn(5)) {
        // kRegDword is among the choices so that a value can have the right type with the wrong
        // size.
        type = in_.Pick<uint32_t>({platform::kRegSz, platform::kRegBinary, platform::kRegDword});
        size = in_.Pick<uint32_t>({0, 2, 4, 8});
      }
      platform_.registry.SetValue(key, name, type, bytes, size);
    }
    platform_.registry.CloseKey(key);
    // The first choice leaves the variable unset instead of setting it to an empty value.
    const char* kernel = in_.Pick<const char*>({"", "scalar", "mmx", "mmx:c", "mmx:sse2", "mmx:avx2", "mmx:what"});
    if (kernel[0] != '\0') platform_.environment.Set(effect::kKernelEnvironmentVariable, kernel);
    platform_.processor.SetVendor("GenuineIntel");
    platform_.processor.SetLeaf(0, 1, 0, 0, 0);
    platform_.processor.SetVendor("GenuineIntel");
    // Bit 23 of EDX in CPUID leaf 1 is the MMX feature flag, so the simulated processor has MMX in
    // some runs and lacks it in others.
    platform_.processor.SetLeaf(1, 0x00000F29, 0, 0, in_.Bool() ? (1u << 23) : 0u);

    // The stored settings, the environment and the processor are set up before this point because
    // creating the object reads them.
    server::FxModule().ProcessAttach(nullptr);
    IClassFactory* factory = nullptr;
    Check(server::FxModule().GetClassObject(CLSID_Tonavex, IID_IClassFactory, reinterpret_cast<void**>(&factory)) ==
              S_OK,
          "no class factory");
    IMediaObject* object = nullptr;
    const HRESULT created = factory->CreateInstance(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&object));
    factory->Release();
    Check(created == S_OK && object != nullptr, "the effect cannot be created");
    // Both casts take no reference: dmo_ and effect_ borrow the single one in object and are
    // dangling once it is released. The downcasts are valid only because CLSID_Tonavex creates a
    // CTonavex.
    dmo_ = static_cast<dmo::CVideoFxDmo*>(object);
    effect_ = static_cast<effect::CTonavex*>(dmo_);

    for (int ops = 0; ops < 400 && !in_.Empty(); ++ops) Step();

    LONG scale = 0;
    LONG intensity = 0;
    LONG variation = 0;
    // Read before the release, because the object is gone by the time its stored values are
    // compared with these.
    Check(effect_->get_scale(&scale) == S_OK && effect_->get_property(&intensity, &variation) == S_OK,
          "parameters cannot be read");
    // Gives back each Lock(TRUE) that the steps left open, before the object is destroyed.
    while (locks_ > 0) {
      effect_->Lock(FALSE);
      --locks_;
    }
    // A nonzero result means some step left a reference on the object, for instance through
    // QueryInterface, or the object holds one on itself.
    Check(object->Release() == 0, "the host's last reference did not destroy the object");
    dmo_ = nullptr;
    effect_ = nullptr;
    ReleaseRetained();
    // The factory and the object are both gone here, so whatever still counts as a lock was leaked
    // by one of them.
    Check(server::FxModule().LockCount() == 0, "module locks left");
    server::FxModule().ProcessDetach();

    // The parameters the object had are what it stored.
    uint32_t stored = 0;
    Check(ReadStoredDword(platform_.registry, "Scale", &stored) && stored == static_cast<uint32_t>(scale),
          "stored Scale", std::to_string(stored) + " != " + std::to_string(scale));
    // The sum is unsigned, so a negative intensity wraps and comes back through the offset: with
    // an offset of 64, -64 becomes 0xFFFFFFC0 + 64 = 0.
    Check(ReadStoredDword(platform_.registry, "Intensity", &stored) &&
              stored == static_cast<uint32_t>(intensity) + effect::CTonavex::kSettingsOffset,
          "stored Intensity");
    Check(ReadStoredDword(platform_.registry, "Variation", &stored) &&
              stored == static_cast<uint32_t>(variation) + effect::CTonavex::kSettingsOffset,
          "stored Variation");
  }

  // The effect's own parameter calls.
  void EffectParams() {
    const bool nulls = in_.OneIn(8);
    const float inf = std::numeric_limits<float>::infinity();
    switch (in_.Below(8)) {
      case 0: case 1: {
        // 2147483648 is 2^31, the first float too large for an int32, and -2147483904 is the next
        // float below -2^31. Converting either of them, a NaN or an infinity to int32 directly
        // would be undefined in C++.
        const MP_DATA value = in_.EdgeOr<float>({0.0f, 64.0f, -64.0f, 65.0f, -65.0f, 10.5f, -0.9f,
                                                 std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f,
                                                 2147483648.0f, -2147483904.0f});
        const DWORD index = in_.Pick<DWORD>({1, 2, 1, 2, 0, 3});
        const HRESULT hr = effect_->SetParam(index, value);
        // Indices 0 to 2 must be accepted with any value, NaN included. The result for index 3 is
        // not checked.
        Check(index > 2 || hr == S_OK, "SetParam of a parameter failed");
        break;
      }
      case 2: {
        const LONG intensity = in_.EdgeOr<int32_t>({0, 64, -64, 65, -65, 1000, kI32Max, kI32Min});
        const LONG variation = in_.EdgeOr<int32_t>({0, 64, -64, 65, -65, kI32Max, kI32Min});
        Check(effect_->set_property(intensity, variation) == S_OK, "set_property failed");
        break;
      }
      case 3: {
        LONG a = 0, b = 0;
        effect_->get_property(nulls ? nullptr : &a, &b);
        MP_DATA value = 0;
        effect_->GetParam(in_.Pick<DWORD>({1, 2, 3}), nulls ? nullptr : &value);
        break;
      }
      case 4: {
        BYTE index = in_.Byte();
        effect_->TonavexMap(nulls ? nullptr : &index);
        break;
      }
      case 5:
        // At most four locks are held at a time. Otherwise this falls to an unlock, and locks_
        // stays at zero when there was none to give back, so that RunEffect unlocks the right
        // number of times.
        if (in_.Bool() && locks_ < 4) {
          effect_->Lock(TRUE);
          ++locks_;
        } else {
          effect_->Lock(FALSE);  // also without holding it
          if (locks_ > 0) --locks_;
        }
        break;
      case 6: {
        CAUUID pages{};
        // The page array comes from task memory and belongs to the caller; without this free the
        // run would end with a live block.
        if (effect_->GetPages(nulls ? nullptr : &pages) == S_OK) {
          Check(pages.cElems == 1 && pages.pElems != nullptr, "page list");
          platform::GetServices().com->TaskFree(pages.pElems);
        }
        break;
      }
      default: {
        const IID* iids[] = {&IID_IUnknown, &IID_ITonavex, &IID_IMediaObject, &IID_IMediaObjectInPlace,
                             &IID_IFxEnable, &IID_IMediaParams, &IID_IMediaParamInfo, &IID_IMediaBuffer};
        void* out = nullptr;
        IMediaObject* object = dmo_;
        // The cast to IUnknown works for whichever interface was returned, since every COM
        // interface begins with its methods. A success with the null out pointer would leave out
        // null and crash in the Release.
        if (object->QueryInterface(*iids[in_.Below(8)], nulls ? nullptr : &out) == S_OK) {
          static_cast<IUnknown*>(out)->Release();
        }
        break;
      }
    }
  }

  // The effect object has no SetCurve, so its curve can only be moved through its public parameter
  // calls. On FuzzDmo the bounds are drawn separately and can be equal or reversed.
  void SetRandomCurve() {
    if (effect_ != nullptr) {
      EffectParams();
      return;
    }
    const int32_t intensity = in_.EdgeOr<int32_t>({0, 64, -64, 32, -32, 65, -65, 1000, kI32Max, kI32Min});
    const int32_t variation = in_.EdgeOr<int32_t>({0, 64, -64, 20, -20, 65, -65, kI32Max, kI32Min});
    const int32_t lo = in_.OneIn(4) ? in_.EdgeOr<int32_t>({-120, 0, 120, kI32Min, kI32Max}) : -120;
    const int32_t hi = in_.OneIn(4) ? in_.EdgeOr<int32_t>({120, 0, -120, kI32Min, kI32Max}) : 120;
    base_->SetCurve(intensity, variation, lo, hi);
  }

  DWORD StreamIndex() { return in_.OneIn(10) ? in_.EdgeOr<DWORD>({1, 2, 0xFFFFFFFFu}) : 0; }

  FuzzMediaBuffer* NewBuffer() {
    const uint32_t capacity = in_.Length(1 << 16, {0, 1, 7, 8, 16, 64, 1440, 2880, 4096});
    const uint32_t length = in_.OneIn(3) ? capacity : in_.Length(capacity, {0, 1, 8, capacity});
    auto* buffer = new FuzzMediaBuffer(capacity, length);
    const uint8_t seed = in_.Byte();
    // Steps of 7 do not repeat within 256 bytes, as 7 is odd, so a row copied from a wrong offset
    // usually shows: a seed of 10 gives 10, 17, 24. The bytes beyond the length are filled too.
    for (uint32_t i = 0; i < capacity; ++i) buffer->Data()[i] = static_cast<BYTE>(seed + i * 7u);
    // The three failures are drawn independently, so a buffer may refuse its data, its capacity or
    // its length alone, or several of them.
    if (in_.OneIn(16)) buffer->getBufferResult = E_FAIL;
    if (in_.OneIn(16)) buffer->getMaxLengthResult = E_UNEXPECTED;
    if (in_.OneIn(16)) buffer->setLengthResult = E_INVALIDARG;
    return buffer;
  }

  // A buffer for the host to pass: a new one, or one it still holds (possibly the one the object
  // holds as input).
  FuzzMediaBuffer* AnyBuffer() {
    if (!retained_.empty() && in_.OneIn(4)) {
      FuzzMediaBuffer* buffer = retained_[in_.Below(static_cast<uint32_t>(retained_.size()))];
      // Gives the caller a reference of its own, so it releases the result the same way whether
      // the buffer is new or retained.
      buffer->AddRef();
      return buffer;
    }
    return NewBuffer();
  }

  // Called before the caller's own Release, while the buffer is certainly alive. A kept buffer
  // lets a later step pass the very buffer the object holds as input.
  void Keep(FuzzMediaBuffer* buffer) {
    if (retained_.size() < 3 && in_.OneIn(4)) {
      buffer->AddRef();
      retained_.push_back(buffer);
    }
  }

  // Asks the object instead of mirroring SetEnabled, whose steps also pass values other than 0 and
  // 1.
  bool Enabled() {
    DWORD enabled = 0;
    Check(dmo_->GetEnabled(&enabled) == S_OK, "GetEnabled failed");
    return enabled != 0;
  }

  void CheckInputStatus() {
    // A value that matches neither expected answer, so a call that succeeds without writing the
    // flags is noticed.
    DWORD flags = 0xDEAD;
    Check(dmo_->GetInputStatus(0, &flags) == S_OK, "GetInputStatus failed");
    Check(flags == (model_.held ? 0u : static_cast<DWORD>(DMO_INPUT_STATUSF_ACCEPT_DATA)),
          "input status disagrees with the held state");
  }

  void SetType(bool input) {
    HostType type;
    const bool nullType = in_.OneIn(12);
    if (!nullType) BuildType(in_, type);
    const DWORD flags = in_.OneIn(3) ? in_.EdgeOr<DWORD>({1, 2, 3, 4, 0xFFFFFFFFu}) : 0;
    const DWORD index = StreamIndex();
    // The type dies at the end of this method, so an object that kept a pointer into it instead of
    // copying would be caught by the sanitizer on a later call.
    const HRESULT hr = input ? dmo_->SetInputType(index, nullType ? nullptr : &type.mt, flags)
                             : dmo_->SetOutputType(index, nullType ? nullptr : &type.mt, flags);
    Trace("Set%sType(%u, %s, flags %u) = %#x", input ? "Input" : "Output", index, nullType ? "null" : "type", flags,
          static_cast<unsigned>(hr));
    // The order of these branches is the precedence the object must follow: stream index, clear,
    // null type, test. Flags of 3 with a null type on stream 0 therefore have to clear the type
    // and return S_OK, not E_POINTER.
    if (index != 0) {
      Check(hr == DMO_E_INVALIDSTREAMINDEX, "bad stream index accepted");
    } else if (flags & DMO_SET_TYPEF_CLEAR) {
      Check(hr == S_OK, "clearing a type failed");
    } else if (nullType) {
      Check(hr == E_POINTER, "null type not refused with E_POINTER");
    } else if (flags & DMO_SET_TYPEF_TEST_ONLY) {
      Check(hr == S_OK || hr == S_FALSE, "a test of a type returned an error");
    } else {
      // E_OUTOFMEMORY is acceptable because an earlier step may have armed a failing allocation.
      Check(hr == S_OK || hr == DMO_E_TYPE_NOT_ACCEPTED || hr == E_OUTOFMEMORY, "unexpected SetType result");
    }
  }

  void SetBothTypes() {
    HostType type;
    BuildType(in_, type);
    const HRESULT in = dmo_->SetInputType(0, &type.mt, 0);
    const HRESULT out = dmo_->SetOutputType(0, &type.mt, 0);
    const dmo::FrameGeometry& g = dmo_->Geometry();
    Trace("SetBothTypes = %#x %#x: stride %d/%d width %d bits %u skip %u processed %u", static_cast<unsigned>(in),
          static_cast<unsigned>(out), g.stride[0], g.stride[1], g.width[0], g.bitCount, dmo_->Split().skipBytes,
          dmo_->Split().processedBytes);
  }

  // Offers and current types: every block handed out goes back through the runtime.
  void ReadType() {
    DMO_MEDIA_TYPE mt;
    // Filled with a pattern so that a success which leaves fields unwritten does not go unnoticed:
    // the garbage block pointer would then count as a bad free below.
    std::memset(&mt, 0xA5, sizeof(mt));
    const bool nullOut = in_.OneIn(12);
    const DWORD index = StreamIndex();
    HRESULT hr;
    switch (in_.Below(4)) {
      case 0: hr = dmo_->GetInputType(index, in_.OneIn(6) ? 1 : 0, nullOut ? nullptr : &mt); break;
      case 1: hr = dmo_->GetOutputType(index, in_.OneIn(6) ? 1 : 0, nullOut ? nullptr : &mt); break;
      case 2: hr = dmo_->GetInputCurrentType(index, nullOut ? nullptr : &mt); break;
      default: hr = dmo_->GetOutputCurrentType(index, nullOut ? nullptr : &mt); break;
    }
    if (hr != S_OK) return;
    // Reached only on success, and success without a place to write the type is a failure of its
    // own.
    Check(!nullOut, "a type was written through a null pointer");
    Check((mt.cbFormat == 0) == (mt.pbFormat == nullptr), "offered type's block and size disagree");
    // Sometimes the host proposes what it was offered, on either stream.
    if (in_.OneIn(2)) {
      if (in_.Bool()) {
        dmo_->SetInputType(0, &mt, in_.OneIn(4) ? DWORD{DMO_SET_TYPEF_TEST_ONLY} : DWORD{0});
      } else {
        dmo_->SetOutputType(0, &mt, in_.OneIn(4) ? DWORD{DMO_SET_TYPEF_TEST_ONLY} : DWORD{0});
      }
    }
    // Comes after the proposals above, which pass this same block. The object must have made a
    // copy by now, because the host's block ends here.
    platform::GetServices().com->FreeMediaType(&mt);
  }

  void Queries() {
    DWORD a = 0, b = 0, c = 0;
    const bool nulls = in_.OneIn(6);
    switch (in_.Below(10)) {
      case 0: dmo_->GetInputSizeInfo(StreamIndex(), nulls ? nullptr : &a, &b, &c); break;
      case 1: dmo_->GetOutputSizeInfo(StreamIndex(), &a, nulls ? nullptr : &c); break;
      case 2: dmo_->GetStreamCount(nulls ? nullptr : &a, &b); break;
      case 3:
        if (in_.Bool()) {
          dmo_->GetInputStreamInfo(StreamIndex(), nulls ? nullptr : &a);
        } else {
          dmo_->GetOutputStreamInfo(StreamIndex(), nulls ? nullptr : &a);
        }
        break;
      case 4: {
        MP_DATA value = 0;
        dmo_->GetParam(in_.EdgeOr<DWORD>({0, 1, 2, 3}), nulls ? nullptr : &value);
        break;
      }
      case 5: {
        LONG value = 0;
        dmo_->get_scale(nulls ? nullptr : &value);
        break;
      }
      case 6: {
        MP_PARAMINFO info;
        // 69 is the largest parameter count Run can choose and 70 lies past it.
        dmo_->GetParamInfo(in_.EdgeOr<DWORD>({0, 1, 2, 3, 69, 70}), nulls ? nullptr : &info);
        break;
      }
      case 7: dmo_->GetMerit(nulls ? nullptr : &a); break;
      case 8: {
        REFERENCE_TIME latency = 0;
        IMediaObjectInPlace* clone = nullptr;
        dmo_->GetParamCount(nulls ? nullptr : &a);
        Check(dmo_->GetInputMaxLatency(StreamIndex(), &latency) == E_NOTIMPL, "GetInputMaxLatency");
        Check(dmo_->SetInputMaxLatency(StreamIndex(), in_.Raw<int64_t>()) == E_NOTIMPL, "SetInputMaxLatency");
        Check(dmo_->GetLatency(&latency) == E_NOTIMPL, "GetLatency");
        // clone starts out null, so this also checks that nothing else was written to it.
        Check(dmo_->Clone(nulls ? nullptr : &clone) == E_NOTIMPL && clone == nullptr, "Clone");
        break;
      }
      default: {
        DWORD answer1 = 0, answer2 = 0;
        dmo_->Answer(in_.Raw<DWORD>(), &answer1, in_.Raw<DWORD>(), nulls ? nullptr : &answer2);
        break;
      }
    }
  }

  void ChangeScale() {
    if (in_.Bool()) {
      dmo_->put_scale(in_.EdgeOr<int32_t>({0, 1, 33, 50, 99, 100, 101, 200, -1, -100, kI32Max, kI32Min}));
      return;
    }
    const float inf = std::numeric_limits<float>::infinity();
    // 2147483520 is the largest float below 2^31, so it still fits an int32, while 2147483648 no
    // longer does.
    const MP_DATA value = in_.EdgeOr<float>({0.0f, 33.0f, 100.0f, 50.5f, -0.5f, 100.9f, 101.0f, -1.0f,
                                             std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f,
                                             2147483648.0f, -2147483648.0f, 2147483520.0f});
    const DWORD index = in_.OneIn(6) ? in_.EdgeOr<DWORD>({1, 2, 3, 0xFFFFFFFFu}) : 0;
    const HRESULT hr = dmo_->SetParam(index, value);
    if (index == 0) Check(hr == S_OK, "SetParam of Scale failed");
  }

  void Input() {
    FuzzMediaBuffer* buffer = in_.OneIn(16) ? nullptr : AnyBuffer();
    const DWORD flags = in_.EdgeOr<DWORD>({0, DMO_INPUT_DATA_BUFFERF_TIME,
                                           DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH, 1, 4, 7});
    const REFERENCE_TIME stamp = in_.Raw<int64_t>();
    const REFERENCE_TIME span = in_.Raw<int64_t>();
    const HRESULT hr = dmo_->ProcessInput(StreamIndex(), buffer, flags, stamp, span);
    Trace("ProcessInput(%p length %u) = %#x", static_cast<void*>(buffer), buffer ? buffer->Length() : 0u,
          static_cast<unsigned>(hr));
    if (hr == S_OK) {
      Check(buffer != nullptr, "null input buffer accepted");
      model_.held = true;
      // A copy, because output into the held buffer itself rewrites these bytes later. A length of
      // 0 is possible and still counts as held.
      model_.data.assign(buffer->Data(), buffer->Data() + buffer->Length());
      model_.delivered = 0;
      model_.bufferData = buffer->Data();
      // Only the time flag is considered. Output then expects both the time and the length to be
      // reported, even when the input did not set the length flag.
      hasTimes_ = (flags & DMO_INPUT_DATA_BUFFERF_TIME) != 0;
      stamp_ = stamp;
      span_ = span;
    }
    if (buffer != nullptr) {
      Keep(buffer);
      buffer->Release();  // the host's own reference; the object keeps its own if it holds it
    }
    CheckInputStatus();
  }

  void Output() {
    DMO_OUTPUT_DATA_BUFFER out{};
    FuzzMediaBuffer* buffer = in_.OneIn(10) ? nullptr : AnyBuffer();
    out.pBuffer = buffer;
    // Values no correct call produces, so Output can tell an untouched field from a written one.
    out.dwStatus = 0xC0FFEEu;
    out.rtTimestamp = -7;
    out.rtTimelength = -7;
    const DWORD count = in_.OneIn(10) ? in_.EdgeOr<DWORD>({0, 2, 0xFFFFFFFFu}) : 1;
    const bool nullArray = in_.OneIn(16);
    DWORD status = 0xDEAD;
    const bool nullStatus = in_.OneIn(4);
    // Taken before the call together with aliased and remaining, since the call may change what
    // they describe.
    const bool enabled = Enabled();
    const bool aliased = buffer != nullptr && model_.held && buffer->Data() == model_.bufferData;
    const size_t remaining = model_.held ? model_.data.size() - model_.delivered : 0;
    const HRESULT hr =
        dmo_->ProcessOutput(in_.Raw<DWORD>(), count, nullArray ? nullptr : &out, nullStatus ? nullptr : &status);
    Trace("ProcessOutput(%p capacity %u, count %u) = %#x: status %#x length %u, enabled %d, remaining %zu",
          static_cast<void*>(buffer), buffer ? buffer->Capacity() : 0u, count, static_cast<unsigned>(hr), out.dwStatus,
          buffer ? buffer->Length() : 0u, enabled, remaining);
    // Into the held buffer itself, the transformation rewrites the held bytes, even when the call
    // fails afterwards.
    if (aliased) model_.overwritten = true;
    // The piece the object must cut: whole rows, as many as the held bytes and the capacity allow,
    // then the bytes after the last whole row when they fit; with no usable stride, bytes alone.
    const dmo::FrameGeometry& g = dmo_->Geometry();
    const uint64_t capacity = buffer != nullptr ? buffer->Capacity() : 0;
    uint64_t rows = 0;
    uint64_t tail = 0;
    uint64_t inStride = 0;
    uint64_t outStride = 0;
    if (g.stride[0] > 0 && g.stride[1] > 0) {
      inStride = static_cast<uint64_t>(g.stride[0]);
      outStride = static_cast<uint64_t>(g.stride[1]);
      // With both strides 1440 and 4000 bytes remaining, a capacity of 2880 gives 2 rows and no
      // tail, leaving 1120 bytes. A capacity of 4096 gives 2 rows with room for 1216, so the 1120
      // bytes follow in the same piece.
      rows = std::min<uint64_t>(remaining / inStride, capacity / outStride);
      if (rows == remaining / inStride) {
        const uint64_t after = remaining - rows * inStride;
        const uint64_t room = capacity - rows * outStride;
        // The remainder is cut only when there is no whole row before it: 100 bytes into a
        // capacity of 64 give 64. After whole rows it waits for the next call, and while whole
        // rows are still left it is not started at all.
        tail = after <= room ? after : (rows == 0 ? room : 0);
      }
    } else {
      tail = std::min<uint64_t>(remaining, capacity);
    }
    // The two sums differ with the strides: 2 rows and a tail of 10 from stride 1440 to stride
    // 2880 consume 2890 bytes and produce 5770.
    const uint64_t consumed = rows * inStride + tail;
    const uint64_t produced = rows * outStride + tail;
    if (hr == E_NOT_SUFFICIENT_BUFFER) {
      Check(buffer != nullptr && remaining != 0 && consumed == 0, "a piece refused although one fits");
      Check(out.dwStatus == 0xC0FFEEu, "refused piece changed dwStatus");
    } else if (hr == S_OK) {
      Check(buffer != nullptr && model_.held, "ProcessOutput delivered without input or buffer");
      // An empty input is the one case where a piece of zero bytes is a success.
      Check(consumed != 0 || remaining == 0, "a piece delivered although no row fits");
      const bool incomplete = consumed < remaining;
      const DWORD timeFlags = DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
      const DWORD expected = (hasTimes_ ? timeFlags : 0) | (incomplete ? DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE : 0u);
      Check(out.dwStatus == expected, "output status flags",
            std::to_string(out.dwStatus) + " != " + std::to_string(expected));
      if (hasTimes_) Check(out.rtTimestamp == stamp_ && out.rtTimelength == span_, "output times");
      Check(nullStatus || status == 0, "pdwStatus not 0");
      Check(buffer->Length() == produced, "output length is not the piece's rows and remainder",
            std::to_string(buffer->Length()) + " != " + std::to_string(produced));
      // Once output has gone into the held buffer, the copy in the model no longer describes it,
      // so the comparison is off for all further pieces of that input.
      if (!enabled && !model_.overwritten) {
        // Switched off, every row's bytes (the narrower of the two rows) and the remainder pass.
        const BYTE* source = model_.data.data() + model_.delivered;
        const uint64_t row = std::min(inStride, outStride);
        for (uint64_t r = 0; r < rows; ++r) {
          Check(SameBytes(buffer->Data() + r * outStride, source + r * inStride, row),
                "pass-through row differs from the input");
        }
        Check(SameBytes(buffer->Data() + rows * outStride, source + rows * inStride, tail),
              "pass-through remainder differs from the input");
      }
      // Only a success advances the model. After a refusal or an error the next call must still
      // offer the same piece.
      model_.delivered += consumed;
      // With its last byte delivered the input counts as released, and the status check below
      // expects the object to accept data again.
      if (!incomplete) model_ = StreamModel{};
    } else if (hr == S_FALSE) {
      Check(buffer == nullptr || !model_.held, "S_FALSE while data and a buffer were there");
      Check(out.dwStatus == 0, "S_FALSE without dwStatus 0");
    }
    if (buffer != nullptr) {
      Keep(buffer);
      buffer->Release();
    }
    CheckInputStatus();
  }

  void InPlace() {
    const uint32_t size = in_.Length(1 << 16, {0, 1, 7, 8, 16, 1440, 2880, 4096});
    std::unique_ptr<BYTE[]> frame(new BYTE[size]);
    const uint8_t seed = in_.Byte();
    for (uint32_t i = 0; i < size; ++i) frame[i] = static_cast<BYTE>(seed ^ (i * 13u));
    const std::vector<BYTE> before(frame.get(), frame.get() + size);
    const bool nullData = in_.OneIn(16);
    const bool enabled = Enabled();
    // Copied rather than referenced, so the checks use the geometry from before the call.
    const dmo::FrameGeometry geometry = dmo_->Geometry();
    const HRESULT hr = dmo_->Process(size, nullData ? nullptr : frame.get(), in_.Raw<int64_t>(), in_.Raw<DWORD>());
    // Switched off, the call has to succeed even with a null data pointer, and the frame must stay
    // untouched.
    if (!enabled) {
      Check(hr == S_OK, "Process while switched off did not return S_OK");
      Check(SameBytes(frame.get(), before.data(), size), "Process switched off changed bytes");
      return;
    }
    if (hr != S_OK || geometry.stride[0] <= 0) {
      Check(SameBytes(frame.get(), before.data(), size), "failed Process changed bytes");
      return;
    }
    // The left part of every row, the bytes past the processed part and the bytes after the last
    // whole row stay as they were.
    const uint32_t stride = static_cast<uint32_t>(geometry.stride[0]);
    // A frame shorter than one stride has no whole row, and the tail check then covers all of it.
    const uint32_t rows = size / stride;
    const dmo::RowSplit split = dmo_->Split();
    // Both bounds are clamped to the stride, in 64 bits so the sum cannot wrap. With stride 16,
    // skip 6 and 16 processed bytes, end is 16; with skip 20, both are 16 and the entire row must
    // be unchanged.
    const uint64_t skip = split.skipBytes < stride ? split.skipBytes : stride;
    const uint64_t end = skip + split.processedBytes < stride ? skip + split.processedBytes : stride;
    for (uint32_t r = 0; r < rows; ++r) {
      const size_t base = static_cast<size_t>(r) * stride;
      Check(SameBytes(frame.get() + base, before.data() + base, skip), "left part of a row changed");
      Check(SameBytes(frame.get() + base + end, before.data() + base + end, stride - end),
            "bytes past the processed part changed");
    }
    const size_t tail = static_cast<size_t>(rows) * stride;
    Check(SameBytes(frame.get() + tail, before.data() + tail, size - tail), "bytes after the last row changed");
  }

  // Each step takes one value for the action and then whatever that action needs. SetBothTypes,
  // Input and Output have two values each, as the others achieve little without types and data.
  // Renumbering the cases changes what saved inputs do.
  void Step() {
    switch (in_.Below(16)) {
      case 0: SetType(true); break;
      case 1: SetType(false); break;
      case 2: case 3: SetBothTypes(); break;
      case 4: ChangeScale(); break;
      case 5: {
        const DWORD enabled = in_.EdgeOr<DWORD>({0, 1, 2, 0xFFFFFFFFu});
        Trace("SetEnabled(%u)", enabled);
        dmo_->SetEnabled(enabled);
        break;
      }
      case 6: case 7: Input(); break;
      case 8: case 9: Output(); break;
      case 10: InPlace(); break;
      case 11:
        switch (in_.Below(4)) {
          // Flushing and freeing the streaming resources drop the held input, so the model is
          // reset with them. The other two calls must leave it alone, which the status check after
          // the switch confirms.
          case 0: Trace("Flush"); dmo_->Flush(); model_ = StreamModel{}; break;
          case 1: Trace("FreeStreamingResources"); dmo_->FreeStreamingResources(); model_ = StreamModel{}; break;
          case 2: Check(dmo_->AllocateStreamingResources() == S_OK, "AllocateStreamingResources"); break;
          default: Check(dmo_->Discontinuity(in_.Raw<DWORD>()) == S_OK, "Discontinuity"); break;
        }
        CheckInputStatus();
        break;
      case 12: ReadType(); break;
      case 13: Queries(); break;
      case 14: SetRandomCurve(); break;
      default:
        // Task memory fails at one of the next allocations.
        static_cast<platform::FakeComRuntime*>(platform::GetServices().com)->FailAllocation(in_.Below(4));
        break;
    }
  }

  FuzzInput& in_;
  FuzzPlatform& platform_;
  CVideoFxDmo* dmo_ = nullptr;
  FuzzDmo* base_ = nullptr;
  effect::CTonavex* effect_ = nullptr;
  int locks_ = 0;
  std::vector<FuzzMediaBuffer*> retained_;
  StreamModel model_;
  // The times sit outside the model, so resetting it leaves them. They are used only while an
  // input is held, and accepting one sets all three.
  bool hasTimes_ = false;
  REFERENCE_TIME stamp_ = 0;
  REFERENCE_TIME span_ = 0;
};

}  // namespace
}  // namespace fx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fx;
  // Built anew for each input, so no setting, environment value or allocation count passes from
  // one run to the next.
  fuzz::FuzzPlatform platform;
  platform::FakeComRuntime& com = platform.com;
  {
    platform::ScopedServices scoped(platform.Services());
    // Called with this run's services already in place, so that no registry root from the previous
    // run is reused.
    settings::ResetRegistryRootForTesting();
    fuzz::FuzzInput in(data, size);
    fuzz::Session(in, platform).Run();
  }
  // The counts are read only after the inner scope has ended, when the session and the installed
  // services are gone; platform lies outside that scope so that com can still be asked.
  fuzz::Check(com.LiveBlocks() == 0, "format blocks left allocated", std::to_string(com.LiveBlocks()));
  fuzz::Check(com.BadFrees() == 0, "blocks freed twice or not from the runtime");
  fuzz::Check(fuzz::g_liveHostObjects == 0, "buffers or IUnknowns left referenced",
              std::to_string(fuzz::g_liveHostObjects));
  return 0;
}
