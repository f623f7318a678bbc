// Frame-parallel processing: several effect objects take successive frames (frame i goes to
// effect i mod N), one thread reads the input, one thread per effect processes, and the caller's
// thread writes the frames in their order. Each effect sees the same frames, with the same
// indices, as a single effect would, so the output bytes are the same.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "effect_host.h"

namespace fx::host {

struct PipelineSteps {
  // Reader thread: the next frame into `dst` (a whole frame) and its FRAME header; false at the end
  // of the input. May throw (HostError) for bad input.
  std::function<bool(uint8_t* dst, std::string* frameHeader)> read;
  // Caller's thread: frame `index`, processed, in order. May throw.
  std::function<void(const uint8_t* processed, const std::string& frameHeader, uint64_t index)> write;
  // Any thread, once the frames stop early (an error): ends a `read` that waits for input, so that
  // the reader thread need not wait for a source that sends nothing. May be empty.
  std::function<void()> interrupt;
};

// Runs the frames of the input through `effects` (at least one, all negotiated alike) and returns
// the count written. The first error of any thread stops the others and is thrown here once every
// thread has ended; the frames before it are written, the ones after it are not.
uint64_t ProcessFramesInParallel(const std::vector<Effect*>& effects, uint32_t frameBytes, Streaming mode,
                                 const PipelineSteps& steps);

// The default number of effect objects: the processors this process may run on, at most
// kDefaultMaxThreads, and no more than keep the frames in flight within kDefaultFrameMemory (each
// effect holds an input and an output frame), so that large pictures do not multiply the memory a
// single effect needs. At least 1.
inline constexpr uint32_t kDefaultMaxThreads = 4;
inline constexpr uint64_t kDefaultFrameMemory = uint64_t{256} << 20;
uint32_t DefaultFrameThreads(uint64_t frameBytes);

}  // namespace fx::host
