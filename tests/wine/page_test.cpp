// TonavexPage.dll under Wine: the settings page driven through its interfaces as a property frame
// drives it, on a window of a virtual X server, for an effect from Tonavex.dll.

#include <windows.h>
#include <commctrl.h>
#include <olectl.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tonavex/tonavex.h"

namespace {

// Loads the effect DLL and the page DLL once, then gives each fixture test its own effect, page,
// parent window and recording site. Values travel from the effect to the trackbars on activation,
// from the trackbars to the drawn curve while the user moves them, and back to the effect on
// Apply. The calls follow a frame's order: site, objects, Activate and Show, then Deactivate, no
// objects, no site and the last Release. One test adds two threads on the same effect to see
// whether a preview leaks into it.
constexpr char kRootVariable[] = "__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_4";
constexpr char kRoot[] = "Software\\TonavexWinePage";

// These must match the control ids of the page's dialog. The curve frame's id also serves
// FindPageWindow as the mark that a child window is the page.
constexpr int kCurveFrameId = 212;
constexpr int kScaleId = 202;
constexpr int kIntensityId = 205;
constexpr int kVariationId = 206;

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Filled once by Environment::SetUp and used by every test; TearDown leaves both modules loaded.
HMODULE g_effectModule = nullptr;
HMODULE g_pageModule = nullptr;

// Asks the module's own DllGetClassObject for the class factory, so the classes need no COM
// registration. The caller owns the one reference returned; a missing export, a refused class or a
// failed creation gives nullptr.
template <class I>
I* CreateFrom(HMODULE module, REFCLSID clsid, REFIID iid) {
  const auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  // The null test has to stand first: a module without the export is then never called through a
  // null pointer.
  if (getClassObject == nullptr || FAILED(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
    return nullptr;
  }
  I* object = nullptr;
  factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
  // The factory was needed just for the creation; the new object carries its own reference.
  factory->Release();
  return object;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The variable has to be in the process environment before the DLLs load, or code that runs
    // during loading could not see it.
    ASSERT_TRUE(SetEnvironmentVariableA(kRootVariable, kRoot));
    // Windows are created and driven on this thread, and OLE is initialized per thread, so this
    // runs on the thread that later runs the tests.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    g_effectModule = LoadLibraryA("Tonavex.dll");
    g_pageModule = LoadLibraryA("TonavexPage.dll");
    ASSERT_NE(g_effectModule, nullptr);
    ASSERT_NE(g_pageModule, nullptr);
  }
  void TearDown() override {
    OleUninitialize();
  }
};

// A page site that records what the page tells it.
class RecordingSite final : public IPropertyPageSite {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // A count without deletion, since the site is a member of the fixture. The returned numbers
  // follow COM's convention, and the count is what TearDown checks for a leaked reference.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
  // Kept in order of arrival, so a test can look at the latest report with back().
  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD dwFlags) override {
    statusChanges.push_back(dwFlags);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pLocaleID) override {
    *pLocaleID = 0x0409;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** ppUnk) override {
    *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  // S_OK tells the page that the key was handled here; the test expects the page to return that
  // same answer.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) override {
    translated.push_back(pMsg->message);
    return S_OK;
  }

  // Starts at 1 for the fixture itself, so the count must be back at 1 when the page is gone.
  LONG refs = 1;
  std::vector<DWORD> statusChanges;
  std::vector<UINT> translated;
};

// An object with no ITonavex.
class PlainObject final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed numbers are enough for an object on the test's stack: its lifetime is its scope, and no
  // reference can extend or end it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Takes over a string the page allocated with the COM task allocator. The text is copied before
// the memory is freed, and a null pointer becomes "(null)", so a comparison fails readably instead
// of crashing.
std::wstring TakeString(LPOLESTR s) {
  std::wstring text = s != nullptr ? s : L"(null)";
  CoTaskMemFree(s);
  return text;
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    effect_ = CreateFrom<ITonavex>(g_effectModule, CLSID_Tonavex, IID_ITonavex);
    page_ = CreateFrom<IPropertyPage>(g_pageModule, CLSID_TonavexPropPage, IID_IPropertyPage);
    ASSERT_NE(effect_, nullptr);
    ASSERT_NE(page_, nullptr);
    // Scale 37, Intensity 20 and Variation -10 are the starting values the tests compare against;
    // WatchValues repeats the last two, so a change here must be made there too.
    ASSERT_EQ(effect_->put_scale(37), S_OK);
    ASSERT_EQ(effect_->set_property(20, -10), S_OK);
    parent_ = CreateWindowExW(0, L"STATIC", L"page test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 400, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr) << "no window: is a display there?";
    ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
  }
  // GoogleTest calls this even when an ASSERT in SetUp failed, so each pointer may still be null.
  void TearDown() override {
    if (page_ != nullptr) {
      // The result is ignored because a test may have deactivated the page already, or never
      // activated it.
      page_->Deactivate();
      page_->SetObjects(0, nullptr);
      page_->SetPageSite(nullptr);
      // With the window, effect and site given up, the fixture's reference must be the last one;
      // any other result means that something still holds the page.
      EXPECT_EQ(page_->Release(), 0u);
    }
    if (effect_ != nullptr) effect_->Release();
    if (parent_ != nullptr) DestroyWindow(parent_);
    // Checked after the page's release, when no reference to the site may be left.
    EXPECT_EQ(site_.refs, 1) << "the page kept a reference to its site";
  }

  // Brings the page to the state a user sees. The objects go in before Activate so that the
  // trackbars can start at the effect's values, and page_window_ is set last because the helpers
  // below send their messages to it.
  void ActivateWithEffect() {
    IUnknown* objects[] = {effect_};
    ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
    const RECT rect{10, 10, 10 + 500, 10 + 200};
    ASSERT_EQ(page_->Activate(parent_, &rect, TRUE), S_OK);
    ASSERT_EQ(page_->Show(SW_SHOW), S_OK);
    page_window_ = FindPageWindow();
    ASSERT_NE(page_window_, nullptr);
  }

  // IPropertyPage does not hand out its window, so the parent's direct children are searched for
  // one that contains the curve frame. Gives nullptr when the page has no window under parent_.
  HWND FindPageWindow() const {
    for (HWND child = GetWindow(parent_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      if (GetDlgItem(child, kCurveFrameId) != nullptr) return child;
    }
    return nullptr;
  }

  LONG Position(int id) const { return static_cast<LONG>(SendDlgItemMessageW(page_window_, id, TBM_GETPOS, 0, 0)); }

  // What a user's drag of the thumb sends: button down on the thumb, moves, button up.
  void DragThumb(int id, int dx) const {
    HWND trackbar = GetDlgItem(page_window_, id);
    RECT thumb{};
    // The thumb's rectangle depends on the current position and range, so it is asked for anew at
    // each drag.
    SendMessageW(trackbar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    const int x = (thumb.left + thumb.right) / 2;
    const int y = (thumb.top + thumb.bottom) / 2;
    // The press must land on the thumb: on the bare channel a trackbar would page toward the
    // pointer instead of starting a drag.
    SendMessageW(trackbar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    for (int step = 1; step <= 4; ++step) {
      // dx is in pixels, not trackbar units. Multiplying before dividing makes the last step
      // exactly dx: 40 gives offsets 10, 20, 30, 40, and -30 gives -7, -15, -22, -30.
      SendMessageW(trackbar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + dx * step / 4, y));
    }
    SendMessageW(trackbar, WM_LBUTTONUP, 0, MAKELPARAM(x + dx, y));
  }

  // The pixels of the curve frame as the frame paints its client area.
  std::vector<uint32_t> CurvePixels() const {
    HWND frame = GetDlgItem(page_window_, kCurveFrameId);
    RECT client{};
    GetClientRect(frame, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    const int width = client.right;
    const int height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from top to bottom.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row is exactly width * 4 bytes with no padding, which lets the whole image be
    // copied below as one run of width * height values.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // The frame paints straight into the memory bitmap, so windows lying over it on the screen do
    // not affect the result. SendMessage returns after the painting is done.
    SendMessageW(frame, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    // GDI may batch drawing calls; the flush completes them before the bits are read directly.
    GdiFlush();
    std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits),
                                 static_cast<const uint32_t*>(bits) + static_cast<size_t>(width) * height);
    // The pixels are copied by now, since deleting the bitmap frees its bits. It must leave the
    // device context first, because a selected bitmap cannot be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return pixels;
  }

  // The fixture owns one reference to the effect and one to the page. A test that replaces effect_
  // must release the old one, as TearDown releases whatever is stored here.
  ITonavex* effect_ = nullptr;
  IPropertyPage* page_ = nullptr;
  HWND parent_ = nullptr;
  // Borrowed from the page: the handle is dead after Deactivate or after the parent is destroyed,
  // and must then be looked up again.
  HWND page_window_ = nullptr;
  RecordingSite site_;
};

TEST(PageModule, ServesThePageAndTheEffectModuleStillRefusesIt) {
  const auto effectGet = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(g_effectModule, "DllGetClassObject")));
  const auto pageGet = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(g_pageModule, "DllGetClassObject")));
  // A non-null start value makes it visible that the refused call really cleared the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(effectGet(CLSID_TonavexPropPage, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(pageGet(CLSID_Tonavex, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(pageGet(CLSID_TonavexPropPage, IID_IClassFactory, &out), S_OK);
  static_cast<IClassFactory*>(out)->Release();

  IPropertyPage2* page2 = CreateFrom<IPropertyPage2>(g_pageModule, CLSID_TonavexPropPage, IID_IPropertyPage2);
  ASSERT_NE(page2, nullptr);
  // Asked of a page that has no site, objects or window yet.
  EXPECT_EQ(page2->EditProperty(1), S_OK);
  EXPECT_EQ(page2->EditProperty(2), E_INVALIDARG);
  EXPECT_EQ(page2->Release(), 0u);
}

TEST_F(PageTest, PageInfoHasTheTitleDocStringHelpFileAndTheDialogSize) {
  PROPPAGEINFO info{};
  // The page has neither objects nor a window here, just as when a frame asks for sizes before
  // laying itself out.
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(TakeString(info.pszTitle), L"Tonavex Settings");
  EXPECT_EQ(TakeString(info.pszDocString), L"Description of Tonavex plugin.");
  EXPECT_EQ(TakeString(info.pszHelpFile), L"Help File Name");
  // Dialog units turn into pixels by the font in use, so the test checks proportion and a lower
  // bound instead of exact sizes.
  EXPECT_GT(info.size.cx, info.size.cy);  // 293 by 107 dialog units
  EXPECT_GT(info.size.cy, 100);
  EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);
}

TEST_F(PageTest, SetObjectsTakesTheFirstEffectAndRefusesObjectsWithoutIt) {
  PlainObject plain;
  // One object without the interface and one null entry: neither may count as an effect or crash
  // the search.
  IUnknown* none[] = {&plain, nullptr};
  EXPECT_EQ(page_->SetObjects(2, none), E_NOINTERFACE);
  EXPECT_EQ(page_->SetObjects(1, nullptr), E_POINTER);

  // The plain object comes first, so the page has to go past it. Reading 37 from the trackbar
  // below shows that the effect behind it was taken.
  IUnknown* mixed[] = {&plain, effect_};
  ASSERT_EQ(page_->SetObjects(2, mixed), S_OK);
  const RECT rect{0, 0, 500, 200};
  ASSERT_EQ(page_->Activate(parent_, &rect, TRUE), S_OK);
  page_window_ = FindPageWindow();
  ASSERT_NE(page_window_, nullptr);
  EXPECT_EQ(Position(kScaleId), 37);
}

TEST_F(PageTest, ActivateShowsTheEffectsValuesOnTrackbarsWithTheirRanges) {
  ActivateWithEffect();
  EXPECT_EQ(Position(kScaleId), 37);
  EXPECT_EQ(Position(kIntensityId), 20);
  EXPECT_EQ(Position(kVariationId), -10);
  const struct {
    int id;
    LONG min, max;
  } ranges[] = {{kScaleId, 0, 100}, {kIntensityId, -64, 64}, {kVariationId, -64, 64}};
  for (const auto& r : ranges) {
    EXPECT_EQ(SendDlgItemMessageW(page_window_, r.id, TBM_GETRANGEMIN, 0, 0), r.min) << r.id;
    EXPECT_EQ(SendDlgItemMessageW(page_window_, r.id, TBM_GETRANGEMAX, 0, 0), r.max) << r.id;
  }
  // Filling the trackbars on activation must not count as a change by the user.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_TRUE(IsWindowVisible(page_window_));

  const RECT moved{20, 30, 520, 230};
  ASSERT_EQ(page_->Move(&moved), S_OK);
  RECT where{};
  GetWindowRect(page_window_, &where);
  // GetWindowRect gives screen coordinates, while Move takes coordinates in the parent's client
  // area, so they are converted before the comparison.
  MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&where), 2);
  EXPECT_EQ(where.left, 20);
  EXPECT_EQ(where.top, 30);
  ASSERT_EQ(page_->Show(SW_HIDE), S_OK);
  EXPECT_FALSE(IsWindowVisible(page_window_));

  ASSERT_EQ(page_->Deactivate(), S_OK);
  // Deactivate destroys the window, and from then on Show and Move have nothing to act on.
  EXPECT_FALSE(IsWindow(page_window_));
  EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
  EXPECT_EQ(page_->Move(&moved), E_UNEXPECTED);
}

TEST_F(PageTest, APageWhoseWindowTheFrameDestroyedCanBeActivatedAgain) {
  ActivateWithEffect();
  // Destroying the parent destroys the page's window with it, without a Deactivate call. The page
  // must notice this and not go on using the dead handle.
  DestroyWindow(parent_);
  parent_ = CreateWindowExW(0, L"STATIC", L"page test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 400, nullptr,
                            nullptr, nullptr, nullptr);
  ASSERT_NE(parent_, nullptr);
  EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
  const RECT rect{0, 0, 500, 200};
  ASSERT_EQ(page_->Activate(parent_, &rect, TRUE), S_OK);
  page_window_ = FindPageWindow();
  ASSERT_NE(page_window_, nullptr);
  // SetObjects was not called again, so the value shows that the page kept its effect through the
  // loss of the window.
  EXPECT_EQ(Position(kIntensityId), 20);
}

TEST_F(PageTest, ADragMarksThePageDirtyAndApplyChangesTheEffect) {
  ActivateWithEffect();
  DragThumb(kIntensityId, 40);
  DragThumb(kScaleId, -30);
  // How many units a pixel covers depends on the trackbar's width, so the positions reached are
  // read back and not predicted.
  const LONG intensity = Position(kIntensityId);
  const LONG scale = Position(kScaleId);
  // If the drags had moved nothing, the comparisons after Apply would prove nothing.
  ASSERT_GT(intensity, 20);
  ASSERT_LT(scale, 37);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_FALSE(site_.statusChanges.empty());
  EXPECT_TRUE(site_.statusChanges.back() & PROPPAGESTATUS_DIRTY);

  // Nothing reaches the effect before Apply.
  LONG i = 0, v = 0, s = 0;
  ASSERT_EQ(effect_->get_property(&i, &v), S_OK);
  ASSERT_EQ(effect_->get_scale(&s), S_OK);
  EXPECT_EQ(i, 20);
  EXPECT_EQ(v, -10);
  EXPECT_EQ(s, 37);

  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  ASSERT_EQ(effect_->get_property(&i, &v), S_OK);
  ASSERT_EQ(effect_->get_scale(&s), S_OK);
  EXPECT_EQ(i, intensity);
  EXPECT_EQ(v, -10);
  EXPECT_EQ(s, scale);
  // Reads the applied values a second way: parameter 0 is the scale and parameter 1 the intensity,
  // and both must agree with the effect's own getters.
  IMediaParams* params = nullptr;
  ASSERT_EQ(effect_->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params)), S_OK);
  MP_DATA value = 0;
  ASSERT_EQ(params->GetParam(0, &value), S_OK);
  EXPECT_EQ(value, static_cast<MP_DATA>(scale));
  ASSERT_EQ(params->GetParam(1, &value), S_OK);
  EXPECT_EQ(value, static_cast<MP_DATA>(intensity));
  params->Release();
}

TEST_F(PageTest, TheCurveFrameFollowsTheTrackbarsWithoutChangingTheEffect) {
  ActivateWithEffect();
  // The curve at Intensity 20 and Variation -10, the reference for the comparisons below.
  const std::vector<uint32_t> at20 = CurvePixels();
  ASSERT_FALSE(at20.empty());

  HWND intensity = GetDlgItem(page_window_, kIntensityId);
  SetFocus(intensity);
  for (int k = 0; k < 3; ++k) {  // keys a user presses on the focused trackbar
    SendMessageW(intensity, WM_KEYDOWN, VK_NEXT, 0);
    SendMessageW(intensity, WM_KEYUP, VK_NEXT, 0);
  }
  ASSERT_NE(Position(kIntensityId), 20);
  const std::vector<uint32_t> moved = CurvePixels();
  EXPECT_NE(moved, at20);
  LONG i = 0, v = 0;
  ASSERT_EQ(effect_->get_property(&i, &v), S_OK);
  EXPECT_EQ(i, 20) << "drawing the curve changed the effect";

  // The scale does not change the curve; back at 20 the curve is the first one again.
  DragThumb(kScaleId, 25);
  // TBM_SETPOS does not notify the parent, so the WM_HSCROLL that a real move would cause is sent
  // by hand.
  SendDlgItemMessageW(page_window_, kIntensityId, TBM_SETPOS, TRUE, 20);
  SendMessageW(page_window_, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(intensity));
  EXPECT_EQ(CurvePixels(), at20);

  // Back at the effect's values the page is clean again.
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  // Intensity is already back at 20, so the scale is the one value that still differs; setting it
  // to 37 should clear the dirty state.
  SendDlgItemMessageW(page_window_, kScaleId, TBM_SETPOS, TRUE, 37);
  SendMessageW(page_window_, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0),
               reinterpret_cast<LPARAM>(GetDlgItem(page_window_, kScaleId)));
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(site_.statusChanges.back(), static_cast<DWORD>(PROPPAGESTATUS_CLEAN));
}

// A trackbar set to `value`, as the page hears of it while the thumb is dragged.
void MoveTrackbar(HWND page, int id, LONG value) {
  // The control is set first and the message follows. Its position word stays 0, so the value has
  // to be read from the trackbar.
  SendDlgItemMessageW(page, id, TBM_SETPOS, TRUE, value);
  SendMessageW(page, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 0), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

// The host's side while the page previews: a host thread sets its own values (k, -k) one round
// after the other and reads them back once the page has previewed and the reader has read in
// between; a reader thread watches what the effect holds.
struct HostWatch {
  // Borrowed without a reference of its own, so both threads must end before the fixture releases
  // the effect.
  ITonavex* effect = nullptr;
  // Ends both the reader's loop and the page's loop in the test.
  volatile LONG hostDone = 0;
  volatile LONG previews = 0;  // trackbar moves the page has heard of
  volatile LONG reads = 0;
  // This and the next two fields are written by the host thread alone, and foreign by the reader
  // alone, so they need no interlocked access; the test looks at them after waiting for both
  // threads.
  LONG rounds = 0;
  LONG undone = 0;   // rounds whose own values did not stay
  LONG stalled = 0;  // rounds that gave up waiting for a preview or a read
  LONG foreign = 0;  // reads of values the host never set
};

// Swapping 0 for 0 never changes the counter, but returns its value as an atomic read with a full
// memory barrier.
LONG Count(volatile LONG* counter) { return InterlockedCompareExchange(counter, 0, 0); }

// Waits until `counter` reaches `target`, however the threads are scheduled; false after a minute
// without.
bool WaitFor(volatile LONG* counter, LONG target) {
  const DWORD start = GetTickCount();
  while (Count(counter) < target) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 it
    // is 0x200, or 512 ms.
    if (GetTickCount() - start > 60000) return false;
    Sleep(0);
  }
  return true;
}

DWORD WINAPI HostRounds(void* context) {
  auto* w = static_cast<HostWatch*>(context);
  for (LONG k = 1; k <= 200; ++k) {
    // Runs through 1 to 60: round 1 sets 2, round 59 sets 60, round 60 sets 1. Neighbouring rounds
    // differ, so a value left from the round before is noticed.
    const LONG value = k % 60 + 1;
    // Set before the counters are sampled. Two further reads are awaited because one may already
    // be under way: with 7 reads counted, the 8th may have begun before the set, but the 9th
    // cannot have.
    if (FAILED(w->effect->set_property(value, -value))) break;
    // A preview, and a whole read begun after the set, before the values are checked.
    if (!WaitFor(&w->previews, Count(&w->previews) + 1) || !WaitFor(&w->reads, Count(&w->reads) + 2)) {
      ++w->stalled;
      break;
    }
    LONG i = 0, v = 0;
    if (FAILED(w->effect->get_property(&i, &v)) || i != value || v != -value) ++w->undone;
    ++w->rounds;
  }
  // Reached after a break as well; without it the reader and the page's loop would run forever.
  InterlockedExchange(&w->hostDone, 1);
  return 0;
}

DWORD WINAPI WatchValues(void* context) {
  auto* w = static_cast<HostWatch*>(context);
  while (Count(&w->hostDone) == 0) {
    LONG i = 0, v = 0;
    // A failed read is not counted, and the loop condition is tested again before the next try.
    if (FAILED(w->effect->get_property(&i, &v))) continue;
    // Accepts the fixture's starting pair or a host pair such as (5, -5). A pair such as (20, 33),
    // or one mixed from two rounds such as (5, -6), counts as foreign.
    const bool hosts = (i == 20 && v == -10) || (i >= 1 && i <= 60 && v == -i);
    if (!hosts) ++w->foreign;
    InterlockedIncrement(&w->reads);
  }
  return 0;
}

// The preview of values the page has not applied reaches nothing of the effect: a reader on another
// thread never sees them, and a host's own changes made meanwhile on another thread stay.
TEST_F(PageTest, PreviewLeavesTheEffectToTheHost) {
  ActivateWithEffect();
  // Lives on this stack frame while both threads use it, which is why the test waits for them
  // before it returns.
  HostWatch watch;
  watch.effect = effect_;
  HANDLE reader = CreateThread(nullptr, 0, &WatchValues, &watch, 0, nullptr);
  HANDLE host = CreateThread(nullptr, 0, &HostRounds, &watch, 0, nullptr);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(host, nullptr);
  // Page values the host never sets: positive Variation. The host's waits end its rounds.
  for (LONG step = 0; Count(&watch.hostDone) == 0; ++step) {
    // Even steps move Intensity through the odd values 1 to 63, and odd steps move Variation
    // through the even values 2 to 64. Step 0 gives Intensity 1, step 1 Variation 2, step 64
    // Intensity 1 again.
    MoveTrackbar(page_window_, step % 2 == 0 ? kIntensityId : kVariationId, 1 + step % 64);
    // Counted after the message has been handled, so a preview the host sees counted is already
    // finished.
    InterlockedIncrement(&watch.previews);
  }
  EXPECT_EQ(WaitForSingleObject(host, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(reader, 30000), WAIT_OBJECT_0);
  CloseHandle(host);
  CloseHandle(reader);
  EXPECT_EQ(watch.stalled, 0) << "the page or the reader made no progress for a minute";
  EXPECT_EQ(watch.rounds, 200);
  EXPECT_EQ(watch.undone, 0) << "of " << watch.rounds << " rounds, the host's own values were undone";
  EXPECT_GT(Count(&watch.reads), 0);
  EXPECT_EQ(watch.foreign, 0) << "of " << Count(&watch.reads) << " reads, values the page had not applied";
  // The page's Variation is positive and the host's is negative, so the page still differs from
  // the effect.
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
}

// The preview is the map the effect processes with once the values are applied, also with an
// intensity range of the settings' own.
TEST_F(PageTest, PreviewIsTheMapTheEffectGivesOnceApplied) {
  HKEY key = nullptr;
  const std::string settingsKey = std::string(kRoot) + "\\Tonavex";
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, settingsKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // REG_DWORD holds unsigned values, so -60 is stored as its 32-bit pattern, 0xFFFFFFC4.
  const DWORD maximum = 300, minimum = static_cast<DWORD>(-60);
  RegSetValueExA(key, "VLUINTENSITYMAX", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&maximum), sizeof maximum);
  RegSetValueExA(key, "VLUINTENSITYMIN", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minimum), sizeof minimum);
  // An effect created with that range.
  ITonavex* ranged = CreateFrom<ITonavex>(g_effectModule, CLSID_Tonavex, IID_ITonavex);
  // Removed before the assertion, so that a failed creation leaves no range behind for the tests
  // that follow.
  RegDeleteValueA(key, "VLUINTENSITYMAX");
  RegDeleteValueA(key, "VLUINTENSITYMIN");
  ASSERT_NE(ranged, nullptr);
  ASSERT_EQ(ranged->set_property(20, -10), S_OK);
  // The page has not been given the old effect, so it can be replaced here; TearDown then releases
  // the new one.
  effect_->Release();
  effect_ = ranged;

  // The range read from where the effect read it, when the page is given the effect.
  RegSetValueExA(key, "VLUINTENSITYMAX", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&maximum), sizeof maximum);
  RegSetValueExA(key, "VLUINTENSITYMIN", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minimum), sizeof minimum);
  ActivateWithEffect();
  // A failed ASSERT inside ActivateWithEffect leaves just that helper, so this cleanup runs in
  // either case.
  RegDeleteValueA(key, "VLUINTENSITYMAX");
  RegDeleteValueA(key, "VLUINTENSITYMIN");
  RegCloseKey(key);

  const std::vector<uint32_t> at20 = CurvePixels();
  for (const auto& [intensity, variation] : {std::pair<LONG, LONG>{64, -10}, {-50, 40}, {7, 64}}) {
    SCOPED_TRACE(::testing::Message() << intensity << ", " << variation);
    MoveTrackbar(page_window_, kIntensityId, intensity);
    MoveTrackbar(page_window_, kVariationId, variation);
    const std::vector<uint32_t> preview = CurvePixels();
    // Shows that the new values really changed the picture; otherwise the comparison after Apply
    // could pass on a curve that never moved.
    EXPECT_NE(preview, at20);
    ASSERT_EQ(page_->Apply(), S_OK);
    LONG i = 0, v = 0;
    ASSERT_EQ(effect_->get_property(&i, &v), S_OK);
    // Makes sure that the effect now holds exactly the previewed values before the two pictures
    // are compared.
    ASSERT_EQ(i, intensity);
    ASSERT_EQ(v, variation);
    EXPECT_TRUE(CurvePixels() == preview) << "the preview differs from the effect's own map";
  }
}

TEST_F(PageTest, TranslateAcceleratorPassesKeysToTheSite) {
  ActivateWithEffect();
  MSG message{};
  message.hwnd = GetDlgItem(page_window_, kScaleId);
  message.message = WM_KEYDOWN;
  message.wParam = VK_TAB;
  EXPECT_EQ(page_->TranslateAccelerator(&message), S_OK);
  // Exactly one entry: the key reached the site once, and as the message it was.
  EXPECT_EQ(site_.translated, std::vector<UINT>{WM_KEYDOWN});
  EXPECT_EQ(page_->TranslateAccelerator(nullptr), E_POINTER);
}

}  // namespace

// GoogleTest takes its own flags out of the arguments first. It also takes ownership of the
// Environment and deletes it, so nothing here may do so.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Environment);
  return RUN_ALL_TESTS();
}
