#include "commands/frame_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace fx::host {
namespace {

// A slot goes free -> filled (the reader placed frame `index`) -> done (its thread processed it)
// -> free (the writer wrote it).
struct Slot {
  enum class State { kFree, kFilled, kDone };
  State state = State::kFree;
  uint64_t index = 0;
  std::condition_variable filled;  // wakes the slot's thread
};

class Pipeline {
 public:
  Pipeline(size_t slots, const PipelineSteps& steps) : slots_(slots), steps_(steps) {}

  uint64_t Run() {
    std::vector<std::thread> threads;
    try {
      threads.emplace_back([this] { ReadFrames(); });
      for (size_t s = 0; s < slots_.size(); ++s) threads.emplace_back([this, s] { ProcessFrames(s); });
      WriteFrames();
    } catch (...) {
      Fail(std::current_exception());
    }
    bool early = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      early = !haveEnd_;
      stop_ = true;
    }
    WakeAll();
    // The reader may wait inside `read` for input that never comes.
    if (early && steps_.interrupt) steps_.interrupt();
    for (std::thread& t : threads) t.join();
    if (error_) std::rethrow_exception(error_);
    if (inputError_) std::rethrow_exception(inputError_);
    return written_;
  }

 private:
  size_t SlotOf(uint64_t index) const { return static_cast<size_t>(index % slots_.size()); }

  // Keeps the first error; every thread then stops at its next wait.
  void Fail(std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::move(error);
      stop_ = true;
    }
    WakeAll();
  }

  // Each thread waits on a condition of its own, so that a frame handed on wakes only the thread
  // that takes it: on a machine whose processors are all busy every needless wake-up costs a wait
  // for a processor.
  void WakeAll() {
    freed_.notify_all();
    done_.notify_all();
    for (Slot& slot : slots_) slot.filled.notify_all();
  }

  void ReadFrames() {
    uint64_t index = 0;
    try {
      for (;; ++index) {
        const size_t s = SlotOf(index);
        Slot& slot = slots_[s];
        {
          std::unique_lock<std::mutex> lock(mutex_);
          freed_.wait(lock, [&] { return stop_ || slot.state == Slot::State::kFree; });
          if (stop_) return;
        }
        // The slot is free: its effect and its memory are this thread's until it is filled.
        const bool more = steps_.read(s, index);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!more) {
            end_ = index;
            haveEnd_ = true;
          } else {
            slot.index = index;
            slot.state = Slot::State::kFilled;
          }
        }
        if (more) {
          slot.filled.notify_one();
        } else {
          done_.notify_one();  // the writer may wait for this frame
          return;
        }
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        inputError_ = std::current_exception();
        end_ = index;
        haveEnd_ = true;
      }
      done_.notify_one();
    }
  }

  void ProcessFrames(size_t s) {
    Slot& slot = slots_[s];
    try {
      for (;;) {
        uint64_t index = 0;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          slot.filled.wait(lock, [&] { return stop_ || slot.state == Slot::State::kFilled; });
          if (stop_) return;
          index = slot.index;
        }
        steps_.process(s, index);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          slot.state = Slot::State::kDone;
        }
        done_.notify_one();
      }
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  void WriteFrames() {
    for (uint64_t index = 0;; ++index) {
      const size_t s = SlotOf(index);
      Slot& slot = slots_[s];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] {
          return stop_ || (slot.state == Slot::State::kDone && slot.index == index) || (haveEnd_ && end_ == index);
        });
        if (stop_ || (haveEnd_ && end_ == index && slot.state != Slot::State::kDone)) return;
      }
      steps_.write(s, index);
      ++written_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.state = Slot::State::kFree;
      }
      freed_.notify_one();
    }
  }

  std::vector<Slot> slots_;
  const PipelineSteps& steps_;
  std::mutex mutex_;
  std::condition_variable freed_;  // wakes the reader
  std::condition_variable done_;   // wakes the writer
  bool stop_ = false;
  bool haveEnd_ = false;
  uint64_t end_ = 0;
  uint64_t written_ = 0;
  std::exception_ptr error_;
  std::exception_ptr inputError_;
};

}  // namespace

uint64_t ProcessFramesInParallel(size_t slots, const PipelineSteps& steps) {
  Pipeline pipeline(std::max<size_t>(slots, 1), steps);
  return pipeline.Run();
}

uint64_t ProcessFramesInSequence(const PipelineSteps& steps) {
  uint64_t frames = 0;
  while (steps.read(0, frames)) {
    steps.process(0, frames);
    steps.write(0, frames);
    ++frames;
  }
  return frames;
}

uint32_t FrameThreadsFor(uint64_t processors, uint64_t slotBytes) {
  uint64_t n = std::min<uint64_t>(processors, kDefaultMaxThreads);
  if (slotBytes > kLargeSlotBytes) n = std::min<uint64_t>(n, kLargeSlotThreads);
  if (slotBytes != 0) n = std::min<uint64_t>(n, kDefaultFrameMemory / slotBytes);
  return static_cast<uint32_t>(std::max<uint64_t>(n, 1));
}

uint32_t DefaultFrameThreads(uint64_t slotBytes) {
  cpu_set_t set;
  CPU_ZERO(&set);
  uint64_t n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<uint64_t>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return FrameThreadsFor(n, slotBytes);
}

}  // namespace fx::host
