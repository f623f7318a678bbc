/*
 * A COM property page that edits three integers of an effect with trackbars and draws the tone
 * curve they give. SetObjects keeps a reference to the effect and copies its values into values_
 * and applied_; a trackbar move changes only values_, and Apply writes them to the effect and
 * reads back what it holds. The page counts as dirty while the two copies differ. dialog_ is set
 * during WM_INITDIALOG and null again once the window is gone. UpdateCurve fills the 256-byte
 * table curve_, which the subclassed frame control paints.
 */
#include "page/prop_page.h"

#include <commctrl.h>

#include <new>

#include "platform/registry.h"
#include "server/module.h"
#include "settings/registry_root.h"
#include "settings/settings_key.h"

namespace fx::page {
namespace {

// Member id of the scale property of ITonavex.
constexpr DISPID kScaleDispId = 1;

// One trackbar's set-up, both limits inclusive. ticFrequency is the tick spacing and also the page
// step: 16 on -64..64 crosses the range in eight steps.
struct TrackbarRange {
  int id;
  LONG min;
  LONG max;
  LONG ticFrequency;
};
constexpr TrackbarRange kTrackbars[] = {
    {kScaleTrackbarId, 0, 100, 10},
    {kIntensityTrackbarId, -64, 64, 16},
    {kVariationTrackbarId, -64, 64, 16},
};

// The DLL's own handle, not the host program's, so that the dialog template and strings are looked
// up in this module.
HINSTANCE ModuleInstance() noexcept { return static_cast<HINSTANCE>(server::FxModule().Instance()); }

// String `id` of the module as task memory (null when missing or out of memory).
LPOLESTR LoadTaskString(UINT id) noexcept {
  // LoadStringW cuts a longer text to 255 characters plus the terminator. It returns 0 for a
  // missing string, so an empty one counts as missing too.
  WCHAR text[256];
  const int length = LoadStringW(ModuleInstance(), id, text, static_cast<int>(sizeof text / sizeof text[0]));
  if (length <= 0) return nullptr;
  // Task memory, because the caller of GetPageInfo receives these strings and frees them with
  // CoTaskMemFree.
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((static_cast<size_t>(length) + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  for (int i = 0; i < length; ++i) copy[i] = text[i];
  copy[length] = L'\0';
  return copy;
}

// Procedure of the measuring dialog, which is created with lParam 0: DialogProc would dereference
// that as the page on WM_INITDIALOG.
INT_PTR CALLBACK MeasureProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

LONG Position(HWND dialog, int id) noexcept {
  return static_cast<LONG>(SendDlgItemMessageW(dialog, id, TBM_GETPOS, 0, 0));
}

}  // namespace

CTonavexPropPage::~CTonavexPropPage() { FinalRelease(); }

// The window goes first, since its messages reach this object through stored pointers. Each
// pointer is nulled after its release, so the destructor's call finds nothing left if this has
// already run.
void CTonavexPropPage::FinalRelease() noexcept {
  if (dialog_ != nullptr) Deactivate();
  ReleaseObject();
  if (site_ != nullptr) {
    site_->Release();
    site_ = nullptr;
  }
}

void CTonavexPropPage::ReleaseObject() noexcept {
  if (effect_ != nullptr) {
    effect_->Release();
    effect_ = nullptr;
  }
}

// Holds one reference to the site. Replacing a site takes a call with null first; a second
// non-null site is refused and the first one stays.
HRESULT CTonavexPropPage::SetPageSite(IPropertyPageSite* pPageSite) noexcept {
  if (pPageSite != nullptr) {
    if (site_ != nullptr) return E_UNEXPECTED;
    pPageSite->AddRef();
    site_ = pPageSite;
  } else if (site_ != nullptr) {
    site_->Release();
    site_ = nullptr;
  }
  return S_OK;
}

HRESULT CTonavexPropPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) noexcept {
  if (pRect == nullptr) return E_POINTER;
  if (dialog_ != nullptr) return E_UNEXPECTED;
  InitCommonControls();  // the trackbar class
  // dialog_ is not assigned here: DialogProc sets it from the last argument and fills the controls
  // before this call returns.
  HWND dialog = CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(kDialogId), hWndParent, &DialogProc,
                                   reinterpret_cast<LPARAM>(this));
  if (dialog == nullptr) {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, a success without a window, hence E_FAIL when no error
    // code was left.
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  // Tab and the arrow keys move between the page's controls and the frame's as one dialog.
  SetWindowLongW(dialog, GWL_EXSTYLE, GetWindowLongW(dialog, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
  MoveWindow(dialog, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
  return S_OK;
}

HRESULT CTonavexPropPage::Deactivate() noexcept {
  if (dialog_ == nullptr) return E_UNEXPECTED;
  HWND dialog = dialog_;
  // WM_NCDESTROY arrives inside this call and DialogProc already clears dialog_ there, so the
  // handle is kept in a local.
  DestroyWindow(dialog);
  dialog_ = nullptr;
  return S_OK;
}

HRESULT CTonavexPropPage::GetPageInfo(PROPPAGEINFO* pPageInfo) noexcept {
  if (pPageInfo == nullptr) return E_POINTER;
  // The size is measured once, from a temporary dialog, so it is available before Activate. A
  // width of 0 means not yet measured; if the probe cannot be created, the size stays 0 and the
  // next call tries again.
  if (size_.cx == 0) {
    InitCommonControls();
    HWND probe = CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(kDialogId), GetDesktopWindow(), &MeasureProc, 0);
    if (probe != nullptr) {
      RECT rect;
      GetWindowRect(probe, &rect);
      size_.cx = rect.right - rect.left;
      size_.cy = rect.bottom - rect.top;
      DestroyWindow(probe);
    }
  }
  LPOLESTR title = LoadTaskString(kTitleStringId);
  LPOLESTR doc = LoadTaskString(kDocStringId);
  LPOLESTR help = LoadTaskString(kHelpFileStringId);
  // All three strings or none: CoTaskMemFree ignores null, so the ones that did load are freed. A
  // missing string also ends here, and the caller's structure is still untouched.
  if (title == nullptr || doc == nullptr || help == nullptr) {
    CoTaskMemFree(title);
    CoTaskMemFree(doc);
    CoTaskMemFree(help);
    return E_OUTOFMEMORY;
  }
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = title;
  pPageInfo->size = size_;
  pPageInfo->pszDocString = doc;
  pPageInfo->pszHelpFile = help;
  pPageInfo->dwHelpContext = 0;
  return S_OK;
}

// Takes the first object that offers ITonavex and ignores those after it. The reference
// QueryInterface returns is the one effect_ keeps. A count of 0 detaches the page from its effect.
HRESULT CTonavexPropPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) noexcept {
  if (cObjects == 0) {
    ReleaseObject();
    return S_OK;
  }
  if (ppUnk == nullptr) return E_POINTER;
  ITonavex* found = nullptr;
  for (ULONG i = 0; i < cObjects && found == nullptr; ++i) {
    if (ppUnk[i] == nullptr || FAILED(ppUnk[i]->QueryInterface(IID_ITonavex, reinterpret_cast<void**>(&found)))) {
      found = nullptr;
    }
  }
  // None of the objects is an effect: the page keeps what it had.
  if (found == nullptr) return E_NOINTERFACE;

  // The new reference is already held, so this release cannot destroy the effect when the old and
  // new object are the same.
  ReleaseObject();
  effect_ = found;
  ReadIntensityRange();
  PageValues values;
  // If either read fails, all three values fall back to their defaults, never a mix of read and
  // default ones.
  if (FAILED(effect_->get_scale(&values.scale)) || FAILED(effect_->get_property(&values.intensity, &values.variation))) {
    values = PageValues{};
  }
  values_ = values;
  applied_ = values;
  // Without a dialog nothing is drawn yet; InitControls shows these values when the page is
  // activated.
  if (dialog_ != nullptr) {
    ShowValues();
    UpdateCurve();
  }
  return S_OK;
}

HRESULT CTonavexPropPage::Show(UINT nCmdShow) noexcept {
  if (dialog_ == nullptr) return E_UNEXPECTED;
  ShowWindow(dialog_, static_cast<int>(nCmdShow));
  return S_OK;
}

HRESULT CTonavexPropPage::Move(LPCRECT pRect) noexcept {
  if (pRect == nullptr) return E_POINTER;
  if (dialog_ == nullptr) return E_UNEXPECTED;
  MoveWindow(dialog_, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
  return S_OK;
}

// S_OK means dirty and S_FALSE clean, so a SUCCEEDED test cannot tell them apart.
HRESULT CTonavexPropPage::IsPageDirty() noexcept { return values_ == applied_ ? S_FALSE : S_OK; }

HRESULT CTonavexPropPage::Apply() noexcept {
  if (values_ == applied_) return S_OK;
  if (effect_ == nullptr) return E_UNEXPECTED;
  // applied_ changes only after both calls succeed. If the second fails, the page stays dirty and
  // the next Apply sends all the values again.
  HRESULT hr = effect_->put_scale(values_.scale);
  if (SUCCEEDED(hr)) hr = effect_->set_property(values_.intensity, values_.variation);
  if (FAILED(hr)) return hr;
  applied_ = values_;
  // The effect may keep values other than those given; show what it holds.
  PageValues held;
  if (SUCCEEDED(effect_->get_scale(&held.scale)) && SUCCEEDED(effect_->get_property(&held.intensity, &held.variation))) {
    values_ = held;
    applied_ = held;
    if (dialog_ != nullptr) {
      ShowValues();
      UpdateCurve();
    }
  }
  return S_OK;
}

HRESULT CTonavexPropPage::Help(LPCOLESTR) noexcept { return E_NOTIMPL; }

HRESULT CTonavexPropPage::TranslateAccelerator(MSG* pMsg) noexcept {
  if (pMsg == nullptr) return E_POINTER;
  // The page has no accelerators of its own; the frame decides (and moves the focus between the
  // page's controls and its own, the page being a control parent).
  return site_ != nullptr ? site_->TranslateAccelerator(pMsg) : S_FALSE;
}

HRESULT CTonavexPropPage::EditProperty(DISPID dispID) noexcept {
  if (dispID != kScaleDispId) return E_INVALIDARG;
  if (dialog_ != nullptr) SetFocus(GetDlgItem(dialog_, kScaleTrackbarId));
  return S_OK;
}

void CTonavexPropPage::InitControls() noexcept {
  for (const TrackbarRange& t : kTrackbars) {
    // The minimum is set without a redraw and the maximum with one, so each range change paints
    // once.
    SendDlgItemMessageW(dialog_, t.id, TBM_SETRANGEMIN, FALSE, t.min);
    SendDlgItemMessageW(dialog_, t.id, TBM_SETRANGEMAX, TRUE, t.max);
    SendDlgItemMessageW(dialog_, t.id, TBM_SETTICFREQ, static_cast<WPARAM>(t.ticFrequency), 0);
    SendDlgItemMessageW(dialog_, t.id, TBM_SETPAGESIZE, 0, t.ticFrequency);
  }
  HWND frame = GetDlgItem(dialog_, kCurveFrameId);
  if (frame != nullptr) {
    // The page pointer must be in place before the procedure is swapped, because CurveFrameProc
    // uses it without a null test.
    SetWindowLongPtrW(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    frameProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CurveFrameProc)));
  }
  // Only after the ranges: a trackbar limits a position to its range, which starts as 0 to 100, so
  // -30 would land on 0.
  ShowValues();
  UpdateCurve();
}

// TBM_SETPOS sends no WM_HSCROLL, so showing values does not come back through OnTrackbarMoved.
void CTonavexPropPage::ShowValues() noexcept {
  SendDlgItemMessageW(dialog_, kScaleTrackbarId, TBM_SETPOS, TRUE, values_.scale);
  SendDlgItemMessageW(dialog_, kIntensityTrackbarId, TBM_SETPOS, TRUE, values_.intensity);
  SendDlgItemMessageW(dialog_, kVariationTrackbarId, TBM_SETPOS, TRUE, values_.variation);
}

void CTonavexPropPage::OnTrackbarMoved() noexcept {
  const PageValues shown{Position(dialog_, kScaleTrackbarId), Position(dialog_, kIntensityTrackbarId),
                         Position(dialog_, kVariationTrackbarId)};
  // Scroll messages also arrive when nothing moved, such as at the end of a drag; these cause no
  // notification and no redraw.
  if (shown.scale == values_.scale && shown.intensity == values_.intensity && shown.variation == values_.variation) {
    return;
  }
  // Must be worked out before values_ is overwritten. The scale plays no part in the curve.
  const bool curveChanged = shown.intensity != values_.intensity || shown.variation != values_.variation;
  values_ = shown;
  if (site_ != nullptr) {
    // Moving back counts as clean: with 20 applied, going to 21 reports dirty and returning to 20
    // reports clean.
    site_->OnStatusChange(values_ == applied_ ? PROPPAGESTATUS_CLEAN : PROPPAGESTATUS_DIRTY);
  }
  if (curveChanged) UpdateCurve();
}

void CTonavexPropPage::ReadIntensityRange() noexcept {
  // The effect reads "VLUINTENSITYMAX" and "VLUINTENSITYMIN" of its key once, when it is created,
  // and keeps the default of each value that is missing or not a DWORD.
  const effect::ToneCurve defaults;
  // Set first, so that the early return on a failed allocation leaves the default range.
  range_ = defaults;
  // The first call, without a buffer, only measures; the length excludes the terminator, hence the
  // + 1 below.
  const size_t length = settings::ComposeSettingsKeyPath("Tonavex", nullptr, 0);
  char* path = new (std::nothrow) char[length + 1]();
  if (path == nullptr) return;
  settings::ComposeSettingsKeyPath("Tonavex", path, length + 1);
  {
    // The inner block ends the key's lifetime before path is deleted.
    settings::CSettingsKey key(path, platform::kKeyRead);
    uint32_t maximum = static_cast<uint32_t>(defaults.intensityMax);
    // A nonzero result restores the default, whatever the call left in the variable.
    if (key.ReadDwordKeep("VLUINTENSITYMAX", maximum) != 0) maximum = static_cast<uint32_t>(defaults.intensityMax);
    uint32_t minimum = static_cast<uint32_t>(defaults.intensityMin);
    if (key.ReadDwordKeep("VLUINTENSITYMIN", minimum) != 0) minimum = static_cast<uint32_t>(defaults.intensityMin);
    range_.intensityMax = static_cast<int32_t>(maximum);
    range_.intensityMin = static_cast<int32_t>(minimum);
    // Unsigned, so it wraps: 120 - 4294967176 (that is -120) gives 240.
    range_.intensityRange = static_cast<int32_t>(maximum - minimum);  // modulo 2^32, as the effect
  }
  delete[] path;
}

void CTonavexPropPage::UpdateCurve() noexcept {
  // Starts as the straight line y = x, which remains when there is no effect and for entries whose
  // TonavexMap call fails.
  for (int x = 0; x < 256; ++x) curve_[x] = static_cast<uint8_t>(x);
  if (effect_ != nullptr) {
    LONG heldIntensity = 0;
    LONG heldVariation = 0;
    const bool held = SUCCEEDED(effect_->get_property(&heldIntensity, &heldVariation));
    if (held && heldIntensity == values_.intensity && heldVariation == values_.variation) {
      // The effect's own values: its map, as it processes with it.
      for (int x = 0; x < 256; ++x) {
        BYTE value = static_cast<BYTE>(x);
        if (SUCCEEDED(effect_->TonavexMap(&value))) curve_[x] = value;
      }
    } else {
      // Values only the page shows: the same curve code, run here; the effect is not touched.
      effect::ToneCurve curve = range_;
      // Works on a copy of range_, whose intensityMin and intensityRange it reads, so range_ keeps
      // no trace of trial values.
      effect::UpdateToneCurve(curve, values_.intensity, values_.variation);
      for (int x = 0; x < 256; ++x) curve_[x] = curve.lumaMap[x];
    }
  }
  if (dialog_ != nullptr) {
    HWND frame = GetDlgItem(dialog_, kCurveFrameId);
    // No erase is requested, as PaintCurve fills the whole background itself.
    if (frame != nullptr) InvalidateRect(frame, nullptr, FALSE);
  }
}

void CTonavexPropPage::PaintCurve(HDC dc, const RECT& client) const noexcept {
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const int left = client.left + 1;
  const int top = client.top + 1;
  const int width = client.right - client.left - 2;
  const int height = client.bottom - client.top - 2;
  if (width > 1 && height > 1) {
    POINT points[256];
    for (int x = 0; x < 256; ++x) {
      // Spreads 0..255 over the inner area, with y turned over because GDI counts downwards. With
      // width 200 and height 100, entry 255 lies at left + 199, and a value of 128 at top + 99 -
      // 49 = top + 50.
      points[x].x = left + x * (width - 1) / 255;
      points[x].y = top + (height - 1) - curve_[x] * (height - 1) / 255;
    }
    HPEN grid = CreatePen(PS_SOLID, 1, RGB(192, 192, 192));
    HPEN curve = CreatePen(PS_SOLID, 2, RGB(0, 0, 160));
    HGDIOBJ previous = SelectObject(dc, grid);
    // The grey diagonal is the unchanged curve, for comparison.
    MoveToEx(dc, left, top + height - 1, nullptr);
    LineTo(dc, left + width - 1, top);
    SelectObject(dc, curve);
    Polyline(dc, points, 256);
    // A pen cannot be deleted while selected, so the previous one goes back first.
    SelectObject(dc, previous);
    DeleteObject(curve);
    DeleteObject(grid);
  }
  // Drawn last, so that the two-pixel curve pen cannot cover the border.
  FrameRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

INT_PTR CALLBACK CTonavexPropPage::DialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  // Null for messages that come before WM_INITDIALOG, such as WM_SETFONT; the later cases test for
  // it.
  auto* page = reinterpret_cast<CTonavexPropPage*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      page = reinterpret_cast<CTonavexPropPage*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      page->dialog_ = dialog;
      page->InitControls();
      return FALSE;  // the frame sets the focus
    case WM_HSCROLL:
      if (page != nullptr) page->OnTrackbarMoved();
      return TRUE;
    case WM_NCDESTROY:  // also when the frame destroys its window before Deactivate
      if (page != nullptr && page->dialog_ == dialog) page->dialog_ = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK CTonavexPropPage::CurveFrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* page = reinterpret_cast<CTonavexPropPage*>(GetWindowLongPtrW(frame, GWLP_USERDATA));
  RECT client;
  switch (message) {
    case WM_ERASEBKGND:
      // Claims the erase as done; PaintCurve paints the background, which avoids flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(frame, &paint);
      GetClientRect(frame, &client);
      page->PaintCurve(dc, client);
      EndPaint(frame, &paint);
      return 0;
    }
    // Here the caller supplies the device context in wParam, so there is no BeginPaint.
    case WM_PRINTCLIENT:
      GetClientRect(frame, &client);
      page->PaintCurve(reinterpret_cast<HDC>(wParam), client);
      return 0;
    default:
      // Everything else goes to the control's former procedure, saved by InitControls.
      return CallWindowProcW(page->frameProc_, frame, message, wParam, lParam);
  }
}

}  // namespace fx::page
