// Waits for a property frame of another program (a visible top-level window whose title holds the
// given text), writes a picture of its client area as the screen shows it to a BMP file, prints
// the position of each visible trackbar in the frame ("trackbar\t<position>", in the frame's
// order; a frame without its page has none), and presses the frame's OK button.
//   tonavex_wine_page_shot.exe <title text> <out.bmp>
// Exit status: 0 done, 1 no such window or no picture, 2 bad command line.

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
  std::wstring text;
  HWND found;
};

BOOL CALLBACK FindFrame(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t title[256] = {};
  if (IsWindowVisible(window) && GetWindowTextW(window, title, 256) > 0 &&
      std::wcsstr(title, search->text.c_str()) != nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK PrintTrackbar(HWND window, LPARAM) {
  wchar_t name[64] = {};
  if (IsWindowVisible(window) && GetClassNameW(window, name, 64) > 0 &&
      _wcsicmp(name, L"msctls_trackbar32") == 0) {
    // The position comes back as the result itself, so it crosses the process boundary.
    std::printf("trackbar\t%ld\n", static_cast<long>(SendMessageW(window, TBM_GETPOS, 0, 0)));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <title text> <out.bmp>\n", argv[0]);
    return 2;
  }
  wchar_t text[256] = {};
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, text, 256);
  Search search{text, nullptr};
  for (int wait = 0; wait < 400 && search.found == nullptr; ++wait) {
    Sleep(50);
    EnumWindows(&FindFrame, reinterpret_cast<LPARAM>(&search));
  }
  if (search.found == nullptr) {
    std::fprintf(stderr, "no window titled with '%s' appeared\n", argv[1]);
    return 1;
  }
  Sleep(1500);  // let the frame and the page paint
  RedrawWindow(search.found, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(500);
  const bool written = WriteBmp(argv[2], search.found);
  EnumChildWindows(search.found, &PrintTrackbar, 0);
  std::fflush(stdout);
  PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  if (!written) {
    std::fprintf(stderr, "no picture of the frame was taken\n");
    return 1;
  }
  return 0;
}
