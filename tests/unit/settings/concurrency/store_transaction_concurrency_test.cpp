// Threads of one process over one file store: transactions (settings keys opened with their
// first-use copy, several values stored together) beside plain writes and reads. Every value a
// thread stored is there at the end, and a transaction's values are never seen in part.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "linux_file_registry.h"
#include "platform/registry.h"
#include "temp_dir.h"

namespace fx::platform {
namespace {

int32_t Put(Registry& store, const char* path, const std::string& name, uint32_t value) {
  RegKey key = 0;
  if (const int32_t rc = store.CreateKey(kHkeyCurrentUser, path, 0, kKeyAllAccess, &key)) return rc;
  const int32_t rc = store.SetValue(key, name.c_str(), kRegDword, reinterpret_cast<const uint8_t*>(&value), 4);
  store.CloseKey(key);
  return rc;
}

bool Get(Registry& store, const char* path, const std::string& name, uint32_t* value) {
  RegKey key = 0;
  if (store.OpenKey(kHkeyCurrentUser, path, kKeyRead, &key) != kRegOk) return false;
  uint32_t size = 4;
  const int32_t rc = store.QueryValue(key, name.c_str(), nullptr, reinterpret_cast<uint8_t*>(value), &size);
  store.CloseKey(key);
  return rc == kRegOk;
}

TEST(StoreTransactionConcurrencyTest, TransactionsAndPlainCallsOfSeveralThreadsLoseNothing) {
  testing::TempDir temp;
  LinuxFileRegistry store(temp.path() + "/store");
  constexpr int kWriters = 3;
  constexpr int kRounds = 20;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    // A transaction stores Pair/A and Pair/B with the same number: a reader never sees them differ.
    while (!done.load()) {
      uint32_t a = 0;
      uint32_t b = 0;
      Transact(store, [&] {
        if (Get(store, "Software\\Pair", "A", &a) != Get(store, "Software\\Pair", "B", &b) || a != b) ++torn;
        return true;
      });
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        const auto n = static_cast<uint32_t>(w * 1000 + i);
        EXPECT_EQ(Transact(store,
                           [&] {
                             return Put(store, "Software\\Pair", "A", n) == kRegOk &&
                                    Put(store, "Software\\Pair", "B", n) == kRegOk;
                           }),
                  kRegOk);
        EXPECT_EQ(Put(store, "Software\\Plain", "W" + std::to_string(w) + "_" + std::to_string(i), n), kRegOk);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kRounds; ++i) {
      uint32_t value = 0;
      ASSERT_TRUE(Get(store, "Software\\Plain", "W" + std::to_string(w) + "_" + std::to_string(i), &value));
      EXPECT_EQ(value, static_cast<uint32_t>(w * 1000 + i));
    }
  }
}

}  // namespace
}  // namespace fx::platform
