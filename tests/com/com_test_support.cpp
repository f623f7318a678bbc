/*
 * Gives the COM tests stored settings, a media type and frame bytes to work on. The registry
 * helpers use the registry passed in and close the key they opened, so no handle outlives a call.
 * A Yuy2Type fills its format block first and then points the media type at it; Negotiate hands
 * that one type to both sides of an object.
 */
#include "com/com_test_support.h"

#include <cstring>
#include <random>

namespace fx::test {

// On the NT family that the fakes report, the settings live in the user's hive.
bool ReadStoredDword(platform::Registry& registry, const char* name, uint32_t* value) {
  platform::RegKey key = 0;
  if (registry.OpenKey(platform::kHkeyCurrentUser, kTonavexKeyPath, platform::kKeyRead, &key) != platform::kRegOk) {
    return false;
  }
  uint32_t type = 0;
  uint32_t size = sizeof *value;
  const int32_t rc = registry.QueryValue(key, name, &type, reinterpret_cast<uint8_t*>(value), &size);
  registry.CloseKey(key);
  // A value of another type or length counts as absent too. The caller's variable may have been
  // written even when the result is false.
  return rc == platform::kRegOk && type == platform::kRegDword && size == sizeof *value;
}

void WriteStoredValue(platform::Registry& registry, const char* name, uint32_t type, const void* data,
                      uint32_t size) {
  platform::RegKey key = 0;
  ASSERT_EQ(registry.CreateKey(platform::kHkeyCurrentUser, kTonavexKeyPath, 0, platform::kKeyAllAccess, &key),
            platform::kRegOk);
  EXPECT_EQ(registry.SetValue(key, name, type, static_cast<const uint8_t*>(data), size), platform::kRegOk);
  registry.CloseKey(key);
}

namespace {
template <class T>
void Put(std::vector<BYTE>& block, size_t offset, T value) {
  std::memcpy(block.data() + offset, &value, sizeof value);
}
}  // namespace

Yuy2Type::Yuy2Type(int32_t width, int32_t height) : format_(88, 0) {
  // VIDEOINFOHEADER: rcSource, rcTarget, dwBitRate, dwBitErrorRate, AvgTimePerFrame, then the
  // BITMAPINFOHEADER at offset 48.
  for (size_t rect : {size_t{0}, size_t{16}}) {
    // Offsets 8 and 12 are the right and bottom of a RECT; left and top stay 0 from the zeroed
    // block.
    Put<int32_t>(format_, rect + 8, width);
    Put<int32_t>(format_, rect + 12, height);
  }
  Put<uint32_t>(format_, 48, 40);                    // biSize
  Put<int32_t>(format_, 52, width);                  // biWidth
  Put<int32_t>(format_, 56, height);                 // biHeight
  Put<uint16_t>(format_, 60, 1);                     // biPlanes
  Put<uint16_t>(format_, 62, 16);                    // biBitCount
  Put<uint32_t>(format_, 64, 0x32595559u);           // biCompression 'YUY2'
  Put<uint32_t>(format_, 68, static_cast<uint32_t>(width * height * 2));  // biSizeImage
  type_.majortype = MEDIATYPE_Video;
  type_.subtype = MEDIASUBTYPE_YUY2;
  type_.bFixedSizeSamples = TRUE;
  type_.bTemporalCompression = FALSE;
  type_.lSampleSize = static_cast<ULONG>(width * height * 2);
  type_.formattype = FORMAT_VideoInfo;
  type_.pUnk = nullptr;
  type_.cbFormat = static_cast<ULONG>(format_.size());
  // This points into format_, so the block must not be resized afterwards, nor the object copied.
  type_.pbFormat = format_.data();
}

void Negotiate(IMediaObject* object, int32_t width, int32_t height) {
  const Yuy2Type type(width, height);
  ASSERT_EQ(object->SetInputType(0, type.Get(), 0), S_OK);
  ASSERT_EQ(object->SetOutputType(0, type.Get(), 0), S_OK);
}

std::vector<BYTE> PatternFrame(size_t bytes, uint32_t seed) {
  // The standard fixes the output of mt19937 for a seed but not that of its distributions, so the
  // low byte is taken directly.
  std::mt19937 random(seed);
  std::vector<BYTE> frame(bytes);
  for (BYTE& b : frame) b = static_cast<BYTE>(random() & 0xFF);
  return frame;
}

}  // namespace fx::test
