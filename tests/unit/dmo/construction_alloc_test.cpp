// Construction when memory cannot be had. This program replaces the non-throwing allocation
// functions so that a chosen one of them fails; leaks show under the leak checker of the
// sanitizer build.
#include <gtest/gtest.h>

#include <new>

#include "dmo_test_support.h"

namespace {
int g_failAt = 0;  // the nth non-throwing allocation from now fails; 0: none
int g_seen = 0;

void* Allocate(std::size_t size, bool array) noexcept {
  if (g_failAt != 0 && ++g_seen == g_failAt) return nullptr;
  try {
    return array ? ::operator new[](size) : ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, false); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }

namespace fx::dmo::test {
namespace {

class ConstructionAllocTest : public DmoFixture {};

TEST_F(ConstructionAllocTest, AFailedTableLeavesTheObjectUnconstructedAndLeaksNothing) {
  for (const int failAt : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "allocation " << failAt << " fails");
    g_seen = 0;
    g_failAt = failAt;
    auto* dmo = new TestDmo(false, 3, "Software\\Test\\Dmo", 4);
    g_failAt = 0;
    EXPECT_FALSE(dmo->Constructed());
    EXPECT_EQ(dmo->ParamRows(), nullptr);
    EXPECT_EQ(dmo->KeyPath(), nullptr);
    delete dmo;  // safe, and frees whatever was allocated
  }
  g_seen = 0;
  g_failAt = 3;
  TestDmo dmo(false, 3, "Software\\Test\\Dmo", 4);
  g_failAt = 0;
  EXPECT_TRUE(dmo.Constructed()) << "the constructor makes two allocations";
}

}  // namespace
}  // namespace fx::dmo::test
