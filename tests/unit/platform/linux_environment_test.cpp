/*
 * Pins down what the Linux environment and version classes report: the length or needed size of a
 * variable, and platform 2 with version 10.0.
 */
#include "linux_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

namespace fx::platform {
namespace {

// A stored value returns its length without the terminator, a short buffer the size with it: the
// 10 characters of "Software\X" fit in 11 bytes and return 10, while size 10 returns 11. Absent
// and empty both return 0, and only the buffer tells them apart.
TEST(LinuxEnvironment, FollowsTheBufferConventionsOfTheSystemCall) {
  constexpr char kName[] = "FX_LINUX_ENVIRONMENT_TEST";
  LinuxEnvironment env;
  const struct Case {
    const char* label;
    const char* value;  // null: unset
    uint32_t size;
    uint32_t expected;
    const char* stored;  // null: the buffer is left alone
  } cases[] = {
      {"absent", nullptr, 16, 0, nullptr},
      {"empty", "", 16, 0, ""},
      {"fits", "Software\\X", 16, 10, "Software\\X"},
      {"fits exactly with its terminator", "Software\\X", 11, 10, "Software\\X"},
      {"one byte short: the size needed", "Software\\X", 10, 11, nullptr},
      {"no buffer", "abc", 0, 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.value == nullptr) {
      ::unsetenv(kName);
    } else {
      ::setenv(kName, c.value, 1);
    }
    char buffer[16];
    // The fill makes an untouched buffer differ from one that received an empty string.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(env.GetVariable(kName, c.size == 0 ? nullptr : buffer, c.size), c.expected);
    if (c.stored != nullptr) {
      EXPECT_STREQ(buffer, c.stored);
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
  ::unsetenv(kName);
}

TEST(LinuxVersionQuery, ReportsTheNtPlatformVersionTen) {
  LinuxVersionQuery query;
  // Nines match none of the expected values, so a checked field left unwritten shows.
  OsVersion version{9, 9, 9, 9};
  ASSERT_TRUE(query.GetVersion(&version));
  EXPECT_EQ(version.platformId, 2u);
  EXPECT_EQ(version.major, 10u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_FALSE(query.GetVersion(nullptr));
}

}  // namespace
}  // namespace fx::platform
