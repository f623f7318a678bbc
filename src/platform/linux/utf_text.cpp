// Text conversion: UTF-16 to UTF-8 (the friendly name of a DMO) and UTF-8 to UTF-16 (WidenAnsi).
#include "utf_text.h"

#include <cstdint>
#include <cstring>

#include "linux_registration_runtime.h"

namespace fx::platform {

bool NarrowUtf16(const WCHAR* text, char* out, size_t size) noexcept {
  size_t n = 0;
  auto put = [&](uint32_t c) {
    char bytes[4];
    size_t count = 0;
    if (c < 0x80) {
      bytes[count++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[count++] = static_cast<char>(0xC0 | (c >> 6));
      bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[count++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[count++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[count++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    if (n + count >= size) return false;
    std::memcpy(out + n, bytes, count);
    n += count;
    return true;
  };
  for (const WCHAR* p = text; *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (!put(c)) return false;
  }
  out[n] = '\0';
  return true;
}

int32_t LinuxRegistrationRuntime::WidenAnsi(const char* text, WCHAR* buffer, int32_t size) noexcept {
  // The ANSI code page of the Linux build is UTF-8; malformed sequences become U+FFFD.
  if (text == nullptr || buffer == nullptr || size <= 0) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  int32_t n = 0;
  auto put = [&](uint32_t unit) {
    if (n >= size) return false;
    buffer[n++] = static_cast<WCHAR>(unit);
    return true;
  };
  while (*p != 0) {
    uint32_t c = *p;
    int extra = 0;
    uint32_t minimum = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      extra = 1;
      minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      extra = 2;
      minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07;
      extra = 3;
      minimum = 0x10000;
    } else {
      c = 0xFFFD;
      extra = -1;
    }
    ++p;
    if (extra > 0) {
      int i = 0;
      for (; i < extra && (p[i] & 0xC0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3Fu);
      if (i < extra || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
        p += i;
      } else {
        p += extra;
      }
    }
    if (c >= 0x10000) {
      if (!put(0xD800 + ((c - 0x10000) >> 10)) || !put(0xDC00 + ((c - 0x10000) & 0x3FF))) return 0;
    } else if (!put(c)) {
      return 0;
    }
  }
  if (!put(0)) return 0;
  return n;
}

}  // namespace fx::platform
