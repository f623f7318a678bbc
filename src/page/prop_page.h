// CTonavexPropPage: the settings page of the Tonavex effect, a standard property page
// (IPropertyPage2) that a property frame shows for the objects it is given. Windows only: the page
// is a dialog of the system's window manager and common controls.
//
// The page works on the first object the frame passes that answers ITonavex. It shows dialog 108:
// trackbars for Scale (0 to 100), Intensity and Variation (-64 to 64), and in the black frame
// (control 212) the tone curve for all 256 values at the positions the trackbars show: at the
// effect's own values the map its TonavexMap gives, at others the map the page computes with the
// effect's curve code (fx_kernels) and the intensity range of the effect's settings key. Nothing
// reaches the effect before Apply: another thread never reads values the page only shows, and a
// host's own changes stay. A trackbar change makes the page dirty and tells the page site; Apply
// writes the values through put_scale and set_property. The page is dirty while the values shown differ from
// those the effect held when the page last read or applied them.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstdint>

#include "com/interface_map.h"
#include "kernels/tone_curve.h"
#include "tonavex/tonavex.h"

namespace fx::com {
template <>
struct FxIid<IPropertyPage> {
  static constexpr const IID* value = &IID_IPropertyPage;
};
template <>
struct FxIid<IPropertyPage2> {
  static constexpr const IID* value = &IID_IPropertyPage2;
};
}  // namespace fx::com

namespace fx::page {

// Resource and control identifiers of the page.
inline constexpr UINT kDialogId = 108;
inline constexpr UINT kDocStringId = 103;
inline constexpr UINT kHelpFileStringId = 105;
inline constexpr UINT kTitleStringId = 106;
inline constexpr int kCurveFrameId = 212;
inline constexpr int kScaleTrackbarId = 202;
inline constexpr int kIntensityTrackbarId = 205;
inline constexpr int kVariationTrackbarId = 206;

// The values the page shows and applies.
struct PageValues {
  LONG scale = 100;
  LONG intensity = 0;
  LONG variation = 0;

  bool operator==(const PageValues&) const = default;
};

class CTonavexPropPage : public IPropertyPage2 {
 public:
  using Interfaces = com::FxInterfaceList<IPropertyPage2, IPropertyPage>;

  CTonavexPropPage() noexcept = default;
  virtual ~CTonavexPropPage();

  bool Constructed() const noexcept { return true; }
  HRESULT FinalConstruct() noexcept { return S_OK; }
  // Lets go of the window, the objects and the site.
  void FinalRelease() noexcept;

  // IPropertyPage
  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) noexcept override;
  HRESULT STDMETHODCALLTYPE Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) noexcept override;
  HRESULT STDMETHODCALLTYPE Deactivate() noexcept override;
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) noexcept override;
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, IUnknown** ppUnk) noexcept override;
  HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) noexcept override;
  HRESULT STDMETHODCALLTYPE Move(LPCRECT pRect) noexcept override;
  HRESULT STDMETHODCALLTYPE IsPageDirty() noexcept override;
  HRESULT STDMETHODCALLTYPE Apply() noexcept override;
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR pszHelpDir) noexcept override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) noexcept override;
  // IPropertyPage2: member id 1 (scale) focuses the Scale trackbar.
  HRESULT STDMETHODCALLTYPE EditProperty(DISPID dispID) noexcept override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK CurveFrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam);

  void InitControls() noexcept;
  void ShowValues() noexcept;
  void OnTrackbarMoved() noexcept;
  // The curve at the shown Intensity and Variation (see above); the effect is only read.
  void UpdateCurve() noexcept;
  // The intensity range of the effect's settings, as the effect reads it when it is created.
  void ReadIntensityRange() noexcept;
  void PaintCurve(HDC dc, const RECT& client) const noexcept;
  void ReleaseObject() noexcept;

  IPropertyPageSite* site_ = nullptr;
  ITonavex* effect_ = nullptr;
  HWND dialog_ = nullptr;
  WNDPROC frameProc_ = nullptr;  // the curve frame's own window procedure
  PageValues values_;   // what the trackbars show
  PageValues applied_;  // what the effect held when the page last read or applied its values
  SIZE size_{0, 0};  // the dialog's size in pixels, measured once
  uint8_t curve_[256] = {};
  effect::ToneCurve range_;  // intensityMin and intensityRange for the computed curve
};

}  // namespace fx::page
