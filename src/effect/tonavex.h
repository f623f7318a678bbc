// CTonavex: the Tonavex video effect. On top of the video DMO base it adds Intensity and Variation
// with their tone curve, the rows of the parameter table, loading and saving of its settings, its
// own interface ITonavex, the parameter methods for indices 1 and 2, the property-page list,
// IMediaObject::Lock and the two row kernels. IUnknown comes from the object wrappers of the COM
// module (server/com_object.h), which use the interface map below (com/interface_map.h).
//
// Intensity, Variation and the curve computed from them are published together as one immutable
// record: a change builds a complete new record and swaps it in at once, and every processing call
// pins the record it started with, so rows never see a half-written curve while another thread
// changes the parameters. The pointer to the current record is guarded by a lock of its own that
// is held only to copy or replace that pointer, never while a curve is computed or rows run.
#pragma once

#include <cstdint>
#include <memory>

#include "dmo/video_fx_dmo.h"
#include "kernels/row_kernels.h"
#include "kernels/tone_curve.h"
#include "com/interface_map.h"
#include "platform/lock.h"
#include "tonavex/tonavex.h"

namespace fx::effect {

// The object's critical section, taken by the host through IMediaObject::Lock: recursive, and
// leaving it without holding it does nothing.
using CObjectLock = platform::OwnerLock;

// Intensity and Variation with the curve computed from them.
struct ToneState {
  int32_t intensity = 0;
  int32_t variation = 0;
  ToneCurve curve;
};

class CTonavex : public dmo::CVideoFxDmo, public ITonavex {
 public:
  // The interface map, in query order; the first row is the object's identity.
  using Interfaces = com::FxInterfaceList<ITonavex, IMediaObject, IMediaObjectInPlace, IFxEnable,
                                             ISpecifyPropertyPages, IMediaParamInfo, IMediaParams, IFxHandshake,
                                             IFxMerit, IFxRowKernel>;

  static constexpr int32_t kDefaultScale = 100;
  static constexpr int32_t kSettingsOffset = 64;  // Intensity and Variation are stored plus 64
  static constexpr int32_t kDefaultIntensityMax = 120;
  static constexpr int32_t kDefaultIntensityMin = -120;

  CTonavex() noexcept;
  ~CTonavex() override;

  // Loads Scale, Intensity, Variation and the intensity range from the settings key and computes
  // the curve. S_OK, or E_OUTOFMEMORY when the curve record cannot be allocated.
  HRESULT FinalConstruct() noexcept;
  // Writes Scale, Intensity + 64 and Variation + 64 back (only when FinalConstruct loaded them) and
  // frees the streaming resources.
  void FinalRelease() noexcept;

  // ITonavex (get_scale and put_scale are the base's operations).
  HRESULT STDMETHODCALLTYPE get_scale(LONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE put_scale(LONG newVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_property(LONG* plIntensity, LONG* plVariation) noexcept override;
  HRESULT STDMETHODCALLTYPE set_property(LONG lIntensity, LONG lVariation) noexcept override;
  HRESULT STDMETHODCALLTYPE TonavexMap(BYTE* pbIndex) noexcept override;

  // IMediaObject
  HRESULT STDMETHODCALLTYPE Lock(LONG bLock) noexcept override;

  // IMediaParams: indices 1 (Intensity) and 2 (Variation); the base answers every other.
  HRESULT STDMETHODCALLTYPE GetParam(DWORD dwParamIndex, MP_DATA* pValue) noexcept override;
  HRESULT STDMETHODCALLTYPE SetParam(DWORD dwParamIndex, MP_DATA value) noexcept override;

  // ISpecifyPropertyPages
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) noexcept override;

  // Row kernels: `source` is the first byte of the row's processed span, `destination` the matching
  // byte of the output row or null for processing in place.
  void ProcessRowMmx(const BYTE* source, BYTE* destination) noexcept override;
  void ProcessRowScalar(const BYTE* source, BYTE* destination) noexcept override;

  // The current record (never null).
  std::shared_ptr<const ToneState> State() const noexcept;

 protected:
  void BeginRows() noexcept override;
  void EndRows() noexcept override;

 private:
  // Builds the record for (intensity, variation) with the range of `range` and publishes it;
  // false when it cannot be allocated (the previous record stays).
  bool Publish(int32_t intensity, int32_t variation, const ToneCurve& range) noexcept;
  // Replaces one of the two parameters, keeping the other of the current record.
  HRESULT UpdateToneCurve(const int32_t* intensity, const int32_t* variation) noexcept;
  const ToneCurve& RowCurve(std::shared_ptr<const ToneState>& local) const noexcept;

  // Replaces the current record with `next` if it is still `expected`; otherwise stores the
  // current record in `expected` and returns false.
  bool ReplaceState(std::shared_ptr<const ToneState>& expected, std::shared_ptr<const ToneState> next) noexcept;

  mutable platform::Lock stateLock_;  // guards state_ itself, not the record it points to
  std::shared_ptr<const ToneState> state_;
  std::shared_ptr<const ToneState> pinned_;  // the record of the running processing call
  bool settingsLoaded_ = false;
  CObjectLock objectLock_;
};

}  // namespace fx::effect
