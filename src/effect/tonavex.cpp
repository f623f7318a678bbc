/*
 * Holds an effect's two tone parameters and their computed curve as one immutable, shared record,
 * and runs pixel rows through that curve. FinalConstruct reads the stored values and publishes the
 * first computed record; set_property and SetParam go through UpdateToneCurve, which builds a new
 * record and swaps it in under stateLock_. Readers copy the pointer through State() and then work
 * without the lock. BeginRows pins one record for the row kernels until EndRows drops it.
 * FinalRelease writes the values back if loading had succeeded.
 */
#include "effect/tonavex.h"

#include <cstring>
#include <new>

#include "dmo/atomic_field.h"
#include "platform/com_runtime.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "settings/settings_key.h"

namespace fx::effect {
namespace {

// The record of an object before its settings are loaded: a, b and c are 0.0.
const ToneState kUnsetState{};

// The result owns nothing: copies only carry the address, and releasing them never touches
// kUnsetState. Since this cannot fail, the constructor can make State() non-null from the start.
std::shared_ptr<const ToneState> UnsetState() noexcept {
  // Aliasing an empty owner: a non-null pointer to the constant without any allocation.
  return std::shared_ptr<const ToneState>(std::shared_ptr<const ToneState>(), &kUnsetState);
}

// Turns an allocation exception into null, because the callers are noexcept and an escaping
// exception would terminate the process.
std::shared_ptr<ToneState> NewToneState() noexcept {
  try {
    return std::make_shared<ToneState>();
  } catch (...) {
    return nullptr;
  }
}

void FillRow(MP_PARAMINFO& row, const char* label, float minimum, float maximum, float neutral) noexcept {
  static constexpr char kUnit[] = "Per Cent";
  std::memset(&row, 0, sizeof row);
  row.mpType = MPT_INT;
  row.mopCaps = 0;
  row.mpdMinValue = minimum;
  row.mpdMaxValue = maximum;
  row.mpdNeutralValue = neutral;
  // The bound i + 1 < size leaves the last element untouched, so the memset above supplies the
  // terminator even when the text is cut short. The cast widens one char at a time, which suits
  // plain ASCII text only.
  for (size_t i = 0; kUnit[i] != '\0' && i + 1 < std::size(row.szUnitText); ++i) {
    row.szUnitText[i] = static_cast<WCHAR>(kUnit[i]);
  }
  for (size_t i = 0; label[i] != '\0' && i + 1 < std::size(row.szLabel); ++i) {
    row.szLabel[i] = static_cast<WCHAR>(label[i]);
  }
}

// Unsigned, so that adding and removing the offset wraps instead of overflowing a signed integer.
constexpr uint32_t kOffset = static_cast<uint32_t>(CTonavex::kSettingsOffset);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, settings

CTonavex::CTonavex() noexcept : CVideoFxDmo(3, "Tonavex") {
  state_ = UnsetState();
  dmo::StoreShared(geometry_.scale, kDefaultScale);
  if (paramInfo_ != nullptr) {
    FillRow(paramInfo_[0], "Scale", 0.0f, 100.0f, 50.0f);
    FillRow(paramInfo_[1], "Intensity", -64.0f, 64.0f, 0.0f);
    FillRow(paramInfo_[2], "Variation", -64.0f, 64.0f, 0.0f);
  }
}

CTonavex::~CTonavex() = default;

HRESULT CTonavex::FinalConstruct() noexcept {
  settings::CSettingsKey key(KeyPath(), platform::kKeyAllAccess);

  // Stored as it comes; the split follows when a media type is set.
  uint32_t scale = static_cast<uint32_t>(dmo::LoadShared(geometry_.scale));
  key.ReadDwordKeep("Scale", scale);
  dmo::StoreShared(geometry_.scale, static_cast<int32_t>(scale));

  // A failed read keeps this record's value. A stored 84 loads as 84 - 64 = 20, and a stored 0
  // wraps to 0xFFFFFFC0, which is -64.
  const std::shared_ptr<const ToneState> current = State();
  int32_t intensity = current->intensity;
  int32_t variation = current->variation;
  uint32_t stored = static_cast<uint32_t>(intensity);
  if (key.ReadDwordKeep("Intensity", stored) == 0) intensity = static_cast<int32_t>(stored - kOffset);
  stored = static_cast<uint32_t>(variation);
  if (key.ReadDwordKeep("Variation", stored) == 0) variation = static_cast<int32_t>(stored - kOffset);

  // Unlike the two parameters above, a limit that cannot be read takes its default constant, not
  // the current record's value.
  uint32_t maximum = static_cast<uint32_t>(current->curve.intensityMax);
  if (key.ReadDwordKeep("VLUINTENSITYMAX", maximum) != 0) maximum = static_cast<uint32_t>(kDefaultIntensityMax);
  uint32_t minimum = static_cast<uint32_t>(current->curve.intensityMin);
  if (key.ReadDwordKeep("VLUINTENSITYMIN", minimum) != 0) minimum = static_cast<uint32_t>(kDefaultIntensityMin);

  // Only the three range fields are filled, as Publish copies nothing else from it. With the
  // defaults, minimum is 0xFFFFFF88 as a stored word, and 120 minus that wraps to 240.
  ToneCurve range;
  range.intensityMax = static_cast<int32_t>(maximum);
  range.intensityMin = static_cast<int32_t>(minimum);
  // In 32-bit arithmetic modulo 2^32, as the stored words are: no signed overflow.
  range.intensityRange = static_cast<int32_t>(maximum - minimum);

  if (!Publish(intensity, variation, range)) return E_OUTOFMEMORY;
  // Set only after the record is published, so a failed load never leads FinalRelease to write.
  settingsLoaded_ = true;
  return S_OK;
}

void CTonavex::FinalRelease() noexcept {
  // Writing here would replace the stored settings with the constructor's initial values.
  if (!settingsLoaded_) {
    FreeStreamingResources();
    return;
  }
  const std::shared_ptr<const ToneState> current = State();
  // The three values are stored together, in one transaction of the store.
  platform::Transact(*platform::GetServices().registry, [&]() -> bool {
    settings::CSettingsKey key(KeyPath(), platform::kKeyAllAccess);
    key.WriteDword("Scale", static_cast<uint32_t>(dmo::LoadShared(geometry_.scale)));
    // Converted to unsigned before the addition: -64 is stored as 0, and -65 wraps to 0xFFFFFFFF,
    // which FinalConstruct turns back into -65.
    key.WriteDword("Intensity", static_cast<uint32_t>(current->intensity) + kOffset);
    key.WriteDword("Variation", static_cast<uint32_t>(current->variation) + kOffset);
    return true;
  });
  FreeStreamingResources();
}

// ---------------------------------------------------------------------------------------------
// The curve record

bool CTonavex::Publish(int32_t intensity, int32_t variation, const ToneCurve& range) noexcept {
  // The swap below is unconditional, without the comparison that UpdateToneCurve makes through
  // ReplaceState.
  std::shared_ptr<ToneState> next = NewToneState();
  if (next == nullptr) return false;
  next->intensity = intensity;
  next->variation = variation;
  next->curve.intensityMax = range.intensityMax;
  next->curve.intensityMin = range.intensityMin;
  next->curve.intensityRange = range.intensityRange;
  fx::effect::UpdateToneCurve(next->curve, intensity, variation);
  // Declared outside the locked block: after the swap it holds the old record, which is therefore
  // released, and perhaps freed, once the lock is no longer held.
  std::shared_ptr<const ToneState> previous(std::move(next));
  {
    platform::LockGuard guard(stateLock_);
    state_.swap(previous);
  }
  return true;  // the previous record goes when its last pin does
}

// The copy is made under the lock, and it keeps the record alive for the caller even if another
// thread replaces it right afterwards.
std::shared_ptr<const ToneState> CTonavex::State() const noexcept {
  platform::LockGuard guard(stateLock_);
  return state_;
}

bool CTonavex::ReplaceState(std::shared_ptr<const ToneState>& expected,
                            std::shared_ptr<const ToneState> next) noexcept {
  {
    platform::LockGuard guard(stateLock_);
    // Compares addresses, not contents. The caller's reference in expected keeps that record
    // allocated, so a new record cannot reuse its address and pass for it.
    if (state_ != expected) {
      expected = state_;
      return false;
    }
    state_.swap(next);
  }
  return true;
}

// A null pointer means "keep the current value". Suppose two threads start from (0, 0), one
// setting intensity 10 and the other variation 5. If (10, 0) is published first, the second
// thread's ReplaceState fails and hands it (10, 0), from which the next pass builds (10, 5). A
// failed allocation leaves the current record in place.
HRESULT CTonavex::UpdateToneCurve(const int32_t* intensity, const int32_t* variation) noexcept {
  std::shared_ptr<const ToneState> current = State();
  for (;;) {
    std::shared_ptr<ToneState> next = NewToneState();
    if (next == nullptr) return E_OUTOFMEMORY;
    next->intensity = intensity != nullptr ? *intensity : current->intensity;
    next->variation = variation != nullptr ? *variation : current->variation;
    next->curve.intensityMax = current->curve.intensityMax;
    next->curve.intensityMin = current->curve.intensityMin;
    next->curve.intensityRange = current->curve.intensityRange;
    fx::effect::UpdateToneCurve(next->curve, next->intensity, next->variation);
    // A change of the other parameter that arrived meanwhile is kept: build again on top of it.
    if (ReplaceState(current, std::move(next))) return S_OK;
  }
}

// ---------------------------------------------------------------------------------------------
// ITonavex

HRESULT CTonavex::get_scale(LONG* pVal) noexcept { return CVideoFxDmo::get_scale(pVal); }

HRESULT CTonavex::put_scale(LONG newVal) noexcept { return CVideoFxDmo::put_scale(newVal); }

HRESULT CTonavex::get_property(LONG* plIntensity, LONG* plVariation) noexcept {
  // Both pointers are checked before either is written, and both values come from one record, so
  // they belong together.
  if (plIntensity == nullptr || plVariation == nullptr) return E_POINTER;
  const std::shared_ptr<const ToneState> current = State();
  *plIntensity = current->intensity;
  *plVariation = current->variation;
  return S_OK;
}

HRESULT CTonavex::set_property(LONG lIntensity, LONG lVariation) noexcept {
  const int32_t intensity = lIntensity;
  const int32_t variation = lVariation;
  return UpdateToneCurve(&intensity, &variation);
}

HRESULT CTonavex::TonavexMap(BYTE* pbIndex) noexcept {
  if (pbIndex == nullptr) return E_POINTER;
  *pbIndex = State()->curve.lumaMap[*pbIndex];  // the map built under the curve's control word
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IMediaObject::Lock, IMediaParams, ISpecifyPropertyPages

HRESULT CTonavex::Lock(LONG bLock) noexcept {
  // This lock is separate from stateLock_, so a host holding it does not block parameter changes
  // or State().
  if (bLock != 0) {
    objectLock_.Enter();
  } else {
    objectLock_.Leave();
  }
  return S_OK;
}

HRESULT CTonavex::GetParam(DWORD dwParamIndex, MP_DATA* pValue) noexcept {
  // The index is tested before the pointer, so for other indices a null pValue is left to the
  // base.
  if (dwParamIndex != 1 && dwParamIndex != 2) return CVideoFxDmo::GetParam(dwParamIndex, pValue);
  if (pValue == nullptr) return E_POINTER;
  const std::shared_ptr<const ToneState> current = State();
  *pValue = static_cast<MP_DATA>(dwParamIndex == 1 ? current->intensity : current->variation);
  return S_OK;
}

HRESULT CTonavex::SetParam(DWORD dwParamIndex, MP_DATA value) noexcept {
  const int32_t converted = dmo::ParamValueToInt(value);
  if (dwParamIndex == 1) return UpdateToneCurve(&converted, nullptr);
  if (dwParamIndex == 2) return UpdateToneCurve(nullptr, &converted);
  return CVideoFxDmo::SetParam(dwParamIndex, value);
}

HRESULT CTonavex::GetPages(CAUUID* pPages) noexcept {
  if (pPages == nullptr) return E_POINTER;
  pPages->cElems = 1;
  // The array comes from the COM task allocator because the caller takes it over and frees it.
  auto* pages = static_cast<GUID*>(platform::GetServices().com->TaskAlloc(sizeof(GUID)));
  pPages->pElems = pages;
  if (pages == nullptr) {
    // No list: the count goes back to 0, so that a caller walking cElems never reads the null list.
    pPages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  std::memcpy(pages, &CLSID_TonavexPropPage, sizeof(GUID));
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Row kernels

void CTonavex::BeginRows() noexcept { pinned_ = State(); }

// May free the record if it was replaced during the call. pinned_ is accessed without a lock, so
// BeginRows, the rows and EndRows must not overlap with another processing call on this object.
void CTonavex::EndRows() noexcept { pinned_.reset(); }

// The returned reference is valid only while pinned_ or local holds the record, so callers declare
// local first and keep it until the row is done. With a pin in place, no lock is taken per row.
const ToneCurve& CTonavex::RowCurve(std::shared_ptr<const ToneState>& local) const noexcept {
  if (pinned_ != nullptr) return pinned_->curve;
  local = State();  // a kernel called outside a processing call pins for itself
  return local->curve;
}

void CTonavex::ProcessRowMmx(const BYTE* source, BYTE* destination) noexcept {
  std::shared_ptr<const ToneState> local;
  const ToneCurve& curve = RowCurve(local);
  BYTE* target = destination != nullptr ? destination : const_cast<BYTE*>(source);
  // The row function is the chosen variant's, which need not be the MMX one.
  KernelVariant()->row(source, target, KernelCount(), curve);
}

void CTonavex::ProcessRowScalar(const BYTE* source, BYTE* destination) noexcept {
  std::shared_ptr<const ToneState> local;
  const ToneCurve& curve = RowCurve(local);
  BYTE* target = destination != nullptr ? destination : const_cast<BYTE*>(source);
  // Uses the byte-map kernel directly, whatever variant was chosen, with the curve from the same
  // pinned record.
  LumaMapRow_C(source, target, KernelCount(), curve);
}

}  // namespace fx::effect
