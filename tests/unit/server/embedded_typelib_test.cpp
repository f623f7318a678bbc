// The Linux module carries the type library as TYPELIB resource 1: the bytes of the committed
// resources/tonavex.tlb, whose header describes ITonavexLib as the Windows build writes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "module_image.h"

namespace {

uint32_t Read32(const uint8_t* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

TEST(EmbeddedTypeLibraryTest, IsTheCommittedLibrary) {
  const fx::platform::ModuleImage& image = fx::platform::LinuxModuleImage();
  const fx::platform::ModuleResource* library = fx::platform::FindImageResource(image, "TYPELIB", 1);
  ASSERT_NE(library, nullptr);
  std::ifstream file(FX_RESOURCE_DIR "/tonavex.tlb", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::vector<uint8_t> committed{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_EQ(library->size, committed.size());
  EXPECT_EQ(std::memcmp(library->data, committed.data(), committed.size()), 0);

  // Header of the type-library file format: magic, system kind, version, library flags, count.
  ASSERT_GE(library->size, 36u);
  const uint8_t* h = library->data;
  EXPECT_EQ(std::memcmp(h, "MSFT", 4), 0);
  EXPECT_EQ(Read32(h + 20) & 0xF, 1u);  // SYS_WIN32
  EXPECT_EQ(Read32(h + 24), 1u);        // version 1.0
  EXPECT_EQ(Read32(h + 28), 0u);        // no library flags
  EXPECT_EQ(Read32(h + 32), 3u);        // three type descriptions
  EXPECT_EQ(fx::platform::FindImageResource(image, "TYPELIB", 2), nullptr);
}

}  // namespace
