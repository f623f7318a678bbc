// Frame-parallel processing: several slots, each an effect object and the memory of one frame,
// take successive frames (frame i goes to slot i mod N); one thread reads the input, one thread per
// slot converts and processes, and the caller's thread writes the frames in their order. Each
// effect sees the same frames, with the same indices, as a single effect would, so the output bytes
// are the same.
#pragma once

#include <cstdint>
#include <functional>

namespace fx::host {

// What happens to frame `index` in slot `slot`. Every step may throw (HostError for bad input).
struct PipelineSteps {
  // Reader thread: the next frame into the slot's memory, as the input carries it; false at the
  // end of the input.
  std::function<bool(size_t slot, uint64_t index)> read;
  // The slot's thread: everything between reading and writing (conversion and the effect).
  std::function<void(size_t slot, uint64_t index)> process;
  // Caller's thread: the slot's processed frame out, in frame order.
  std::function<void(size_t slot, uint64_t index)> write;
  // Any thread, once the frames stop early (an error): ends a `read` that waits for input, so that
  // the reader thread need not wait for a source that sends nothing. May be empty.
  std::function<void()> interrupt;
};

// Runs the frames of the input through `slots` slots (at least 1) and returns the count written.
// The first error of any thread stops the others and is thrown here once every thread has ended;
// the frames before it are written, the ones after it are not. Bad input ends the frames where it
// is found: the frames before it are still processed and written, then its error is thrown.
uint64_t ProcessFramesInParallel(size_t slots, const PipelineSteps& steps);

// The same steps on the caller's thread, one frame after the other, in slot 0.
uint64_t ProcessFramesInSequence(const PipelineSteps& steps);

// The default number of effect objects, each holding `slotBytes` of memory while it works on a
// frame: the processors this process may run on, at most kDefaultMaxThreads; at most
// kLargeSlotThreads where a slot passes kLargeSlotBytes (4K frames and larger: four of them in
// flight pass a 32 MiB last-level cache, and their processing is bound by memory traffic: at 4K
// and 8K, two effects ran faster than four); and no more
// than keep the memory of every frame in flight within kDefaultFrameMemory, so that large pictures
// do not multiply the memory a single effect needs. At least 1.
inline constexpr uint32_t kDefaultMaxThreads = 4;
inline constexpr uint64_t kLargeSlotBytes = uint64_t{8} << 20;
inline constexpr uint32_t kLargeSlotThreads = 2;
inline constexpr uint64_t kDefaultFrameMemory = uint64_t{256} << 20;
uint32_t DefaultFrameThreads(uint64_t slotBytes);
// The same for `processors` processors.
uint32_t FrameThreadsFor(uint64_t processors, uint64_t slotBytes);

}  // namespace fx::host
