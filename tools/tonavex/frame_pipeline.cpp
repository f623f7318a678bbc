/*
 * Spreads successive frames over several effects and still writes them in order. One thread reads,
 * each effect has a thread of its own, and the calling thread writes. Frames pass through a ring
 * of slots whose state says which thread may use the slot's effect and buffers, so reading,
 * processing and writing run outside the lock. One mutex and one condition variable guard the
 * states, the end mark and the stop flag. Errors are kept until all threads are joined and are
 * then rethrown to the caller.
 */
#include "frame_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace fx::host {
namespace {

// One effect and the frame it holds. A slot goes free -> filled (the reader placed frame `index`)
// -> done (its effect processed it) -> free (the writer wrote it).
struct Slot {
  enum class State { kFree, kFilled, kDone };
  Effect* effect = nullptr;
  State state = State::kFree;
  uint64_t index = 0;
  std::string frameHeader;
  // Not owned: it is what the effect's Process returned, and is used only until the slot is free
  // again.
  const uint8_t* processed = nullptr;
};

class Pipeline {
 public:
  Pipeline(const std::vector<Effect*>& effects, uint32_t frameBytes, Streaming mode, const PipelineSteps& steps)
      : slots_(effects.size()), frameBytes_(frameBytes), mode_(mode), steps_(steps) {
    for (size_t i = 0; i < effects.size(); ++i) slots_[i].effect = effects[i];
  }

  uint64_t Run() {
    std::vector<std::thread> threads;
    try {
      // Starting a thread can throw as well; the catch block then stops those already running, so
      // that they can be joined.
      threads.emplace_back([this] { ReadFrames(); });
      for (size_t s = 0; s < slots_.size(); ++s) threads.emplace_back([this, s] { ProcessFrames(s); });
      WriteFrames();
    } catch (...) {
      Fail(std::current_exception());
    }
    bool early = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // No end mark means that the writer stopped because of an error while the reader may still
      // be busy.
      early = !haveEnd_;
      stop_ = true;
    }
    changed_.notify_all();
    // The reader may wait inside `read` for input that never comes.
    if (early && steps_.interrupt) steps_.interrupt();
    for (std::thread& t : threads) t.join();
    // A failure in processing or writing takes precedence over bad input.
    if (error_) std::rethrow_exception(error_);
    if (inputError_) std::rethrow_exception(inputError_);
    return written_;
  }

 private:
  // With 3 slots, frames 0, 3 and 6 share slot 0. The reader cannot place frame 3 until frame 0 is
  // written, which limits the frames under way to the number of effects.
  Slot& SlotOf(uint64_t index) { return slots_[index % slots_.size()]; }

  // Keeps the first error; every thread then stops at its next wait.
  void Fail(std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::move(error);
      stop_ = true;
    }
    changed_.notify_all();
  }

  // Bad input ends the frames where it is found: the frames before it are still processed and
  // written, as by a single effect, and then the error is thrown.
  void ReadFrames() {
    uint64_t index = 0;
    try {
      for (;; ++index) {
        Slot& slot = SlotOf(index);
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return stop_ || slot.state == Slot::State::kFree; });
          if (stop_) return;
        }
        // The slot is free: its effect and its buffers are this thread's until it is filled.
        uint8_t* dst = slot.effect->InputFrame(frameBytes_);
        std::string header;
        // Called without the lock, so slow input does not hold up the effects or the writer.
        const bool more = steps_.read(dst, &header);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!more) {
            // The end mark equals the number of good frames: if the read at index 5 finds the end,
            // frames 0 to 4 exist.
            end_ = index;
            haveEnd_ = true;
          } else {
            slot.frameHeader = std::move(header);
            slot.index = index;
            slot.state = Slot::State::kFilled;
          }
        }
        changed_.notify_all();
        if (!more) return;
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        inputError_ = std::current_exception();
        end_ = index;
        haveEnd_ = true;
      }
      changed_.notify_all();
    }
  }

  void ProcessFrames(size_t s) {
    Slot& slot = slots_[s];
    try {
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return stop_ || slot.state == Slot::State::kFilled; });
          if (stop_) return;
        }
        const uint8_t* processed = slot.effect->Process(mode_, slot.index);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          slot.processed = processed;
          slot.state = Slot::State::kDone;
        }
        changed_.notify_all();
      }
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  void WriteFrames() {
    for (uint64_t index = 0;; ++index) {
      Slot& slot = SlotOf(index);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
          return stop_ || (slot.state == Slot::State::kDone && slot.index == index) || (haveEnd_ && end_ == index);
        });
        // The reader waited for this slot to be free before it found the end, so at the end mark
        // the slot is not done and there is nothing left to write.
        if (stop_ || (haveEnd_ && end_ == index && slot.state != Slot::State::kDone)) return;
      }
      steps_.write(slot.processed, slot.frameHeader, index);
      // Needs no lock, as only the calling thread uses the counter.
      ++written_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Freed only after the write, because from here on the reader may refill the buffers and
        // replace the header.
        slot.state = Slot::State::kFree;
      }
      changed_.notify_all();
    }
  }

  std::vector<Slot> slots_;
  const uint32_t frameBytes_;
  const Streaming mode_;
  const PipelineSteps& steps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool haveEnd_ = false;
  uint64_t end_ = 0;
  uint64_t written_ = 0;
  std::exception_ptr error_;
  std::exception_ptr inputError_;
};

}  // namespace

// `effects` must not be empty, since SlotOf divides by their number. Returns the number of frames
// written.
uint64_t ProcessFramesInParallel(const std::vector<Effect*>& effects, uint32_t frameBytes, Streaming mode,
                                 const PipelineSteps& steps) {
  Pipeline pipeline(effects, frameBytes, mode, steps);
  return pipeline.Run();
}

// Starts from the processors this process may run on, falls back on the hardware's count, and then
// applies a fixed limit and a memory limit. Each thread is reckoned at two frames, so memory for
// 10 frames allows 5 threads. The result is at least 1, even for a frame larger than the whole
// allowance.
uint32_t DefaultFrameThreads(uint64_t frameBytes) {
  cpu_set_t set;
  CPU_ZERO(&set);
  uint64_t n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<uint64_t>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  n = std::min<uint64_t>(n, kDefaultMaxThreads);
  if (frameBytes != 0) n = std::min<uint64_t>(n, kDefaultFrameMemory / (2 * frameBytes));
  return static_cast<uint32_t>(std::max<uint64_t>(n, 1));
}

}  // namespace fx::host
