// Opens the effect's settings in the system's property frame, as a host does, and writes a picture
// of the frame as the screen shows it to a BMP file; then closes the frame.
//   tonavex_wine_page_shot.exe <out.bmp>
// Needs Tonavex.dll and TonavexPage.dll registered and a display.

#include <windows.h>
#include <olectl.h>

#include <cstdio>

#include "tonavex/tonavex.h"

namespace {

// Settings of this program live below a root of their own.
constexpr char kRootVariable[] = "__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_4";
constexpr char kRoot[] = "Software\\TonavexWinePageShot";

struct Shot {
  DWORD frameThread;
  const char* path;
  bool written;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM found) {
  if (IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// The frame's client area: without a window manager nobody draws the caption.
bool WriteBmp(const char* path, HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  info.bmiHeader.biSizeImage = stride * static_cast<DWORD>(height);
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const bool copied = BitBlt(dc, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != 0;
  GdiFlush();
  bool ok = false;
  if (copied && bits != nullptr) {
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + info.bmiHeader.biSizeImage;
    if (FILE* out = std::fopen(path, "wb")) {
      ok = std::fwrite(&file, sizeof file, 1, out) == 1 &&
           std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
           std::fwrite(bits, info.bmiHeader.biSizeImage, 1, out) == 1;
      ok = std::fclose(out) == 0 && ok;
    }
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return ok;
}

DWORD WINAPI Photographer(void* param) {
  auto* shot = static_cast<Shot*>(param);
  HWND frame = nullptr;
  for (int wait = 0; wait < 200 && frame == nullptr; ++wait) {
    Sleep(50);
    EnumThreadWindows(shot->frameThread, &FindVisible, reinterpret_cast<LPARAM>(&frame));
  }
  if (frame == nullptr) return 1;
  Sleep(1500);  // let the frame and the page paint
  RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(500);
  shot->written = WriteBmp(shot->path, frame);
  PostMessageW(frame, WM_COMMAND, IDCANCEL, 0);
  PostMessageW(frame, WM_CLOSE, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out.bmp>\n", argv[0]);
    return 2;
  }
  if (!SetEnvironmentVariableA(kRootVariable, kRoot) || FAILED(OleInitialize(nullptr))) return 1;
  IUnknown* effect = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_Tonavex, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&effect));
  if (FAILED(hr)) {
    std::fprintf(stderr, "the effect cannot be created: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  // Settings that show a curve.
  ITonavex* tonavex = nullptr;
  if (SUCCEEDED(effect->QueryInterface(IID_ITonavex, reinterpret_cast<void**>(&tonavex)))) {
    tonavex->put_scale(60);
    tonavex->set_property(40, -12);
    tonavex->Release();
  }
  ISpecifyPropertyPages* specify = nullptr;
  CAUUID pages{};
  hr = effect->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (SUCCEEDED(hr)) hr = specify->GetPages(&pages);
  if (FAILED(hr)) {
    std::fprintf(stderr, "no pages: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }

  Shot shot{GetCurrentThreadId(), argv[1], false};
  HANDLE thread = CreateThread(nullptr, 0, &Photographer, &shot, 0, nullptr);
  hr = OleCreatePropertyFrame(nullptr, 40, 40, L"Tonavex", 1, &effect, pages.cElems, pages.pElems, 0x0409, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CoTaskMemFree(pages.pElems);
  specify->Release();
  effect->Release();
  OleUninitialize();
  if (FAILED(hr)) {
    std::fprintf(stderr, "OleCreatePropertyFrame: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  if (!shot.written) {
    std::fprintf(stderr, "no picture of the frame was taken\n");
    return 1;
  }
  return 0;
}
