/*
 * Checks the code GetOsCode derives from the system's version record. The parameterised test feeds
 * one table row at a time into the fixture's fake version query, as a record or as a failure, and
 * compares the result. The last test does without the fixture and installs LinuxVersionQuery
 * itself.
 */
#include <gtest/gtest.h>

#include "linux_environment.h"
#include "settings/registry_root.h"
#include "settings_fixture.h"

namespace fx::settings::testing {
namespace {

// `version` is ignored when `queryFails` is set. In the table {2, 5, 1, 0} means platform 2,
// version 5.1.
struct OsCase {
  bool queryFails;
  platform::OsVersion version;
  int32_t code;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a row; without it a
// failure would show the struct as raw bytes.
void PrintTo(const OsCase& c, std::ostream* os) {
  if (c.queryFails) {
    *os << "query fails";
  } else {
    *os << "platform " << c.version.platformId << ", " << c.version.major << "." << c.version.minor;
  }
}

class OsCodeTest : public SettingsTest, public ::testing::WithParamInterface<OsCase> {};

TEST_P(OsCodeTest, ClassifiesTheVersionRecord) {
  const OsCase& c = GetParam();
  if (c.queryFails) {
    version_.Fail();
  } else {
    version_.Set(c.version);
  }
  EXPECT_EQ(GetOsCode(), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OsCodeTest,
    ::testing::Values(OsCase{true, {}, 0},
                      // Win32s, whatever the version.
                      OsCase{false, {0, 3, 10, 0}, 1}, OsCase{false, {0, 0, 0, 0}, 1},
                      // Windows 9x: the minor version alone decides.
                      OsCase{false, {1, 4, 0, 950}, 2}, OsCase{false, {1, 0, 0, 0}, 2}, OsCase{false, {1, 4, 1, 0}, 3},
                      OsCase{false, {1, 4, 10, 0}, 3}, OsCase{false, {1, 99, 10, 0}, 3}, OsCase{false, {1, 4, 11, 0}, 9},
                      OsCase{false, {1, 4, 90, 0}, 9},
                      // NT family.
                      OsCase{false, {2, 0, 0, 0}, 0}, OsCase{false, {2, 2, 9, 0}, 0}, OsCase{false, {2, 3, 51, 0}, 4},
                      OsCase{false, {2, 4, 0, 0}, 5}, OsCase{false, {2, 4, 90, 0}, 5}, OsCase{false, {2, 5, 0, 0}, 6},
                      OsCase{false, {2, 5, 1, 0}, 10}, OsCase{false, {2, 5, 2, 0}, 10}, OsCase{false, {2, 6, 0, 0}, 10},
                      OsCase{false, {2, 10, 0, 19045}, 10},
                      // Unknown platforms.
                      OsCase{false, {3, 5, 1, 0}, 0}, OsCase{false, {0xFFFFFFFFu, 5, 1, 0}, 0}));

// The registry and environment pointers are null, so this passes only while GetOsCode needs
// nothing but the version query. `query` is declared first and so outlives the services that point
// to it.
TEST(OsCodeOnLinux, TheLinuxVersionRecordIsCodeTen) {
  platform::LinuxVersionQuery query;
  platform::ScopedServices services(platform::Services{nullptr, nullptr, &query});
  EXPECT_EQ(GetOsCode(), 10);
}

}  // namespace
}  // namespace fx::settings::testing
