// GoogleTest's Notification for the win32 threads model of the cross toolchain, which has no
// std::mutex or std::condition_variable for GoogleTest's own one. Only GoogleTest's thread helpers
// use it; the Wine programs never do. Included ahead of every GoogleTest source and user.
#pragma once

#include <atomic>

namespace testing::internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
