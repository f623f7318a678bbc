// Fuzz target "host": the tonavex host end to end. Any bytes become a stream header (YUV4MPEG2 or
// raw YUY2 with any picture size and stride), frames, the effect's parameters and an output buffer
// capacity; the host's frame reader, its negotiation with the real module (libtonavex.so, loaded
// as the command loads it) and its streaming loop carry every frame through the effect. Beyond the
// sanitizers: a frame the host hands on from buffer-to-buffer streaming, in one piece or gathered
// from pieces of any output capacity, is the frame the effect made of that input in place, so that
// no byte the effect did not deliver (a stale or untouched buffer) ever reaches the output. A
// stream the host or the module refuses is fine; a refusal must come with a message.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/effect_host.h"
#include "io/frame_io.h"
#include "fuzz_input.h"

namespace {

using fx::host::Effect;
using fx::host::HostError;
using fx::host::Streaming;

// Frames of at most this size are driven: larger ones only cost memory and time.
constexpr uint64_t kMaxDrivenFrameBytes = uint64_t{1} << 20;
constexpr int kMaxFrames = 6;

fx::host::Module& TheModule() {
  static fx::host::Module module(TONAVEX_MODULE_PATH);
  return module;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The module's settings store: a folder that cannot exist, so that no run touches a user's
  // settings or the disk, and every read finds nothing and every write fails at once.
  setenv("TONAVEX_REGISTRY_DIR", "/dev/null/tonavex-fuzz", 1);
  TheModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fx::fuzz::FuzzInput in(data, size);
  fx::host::InputOptions options;
  const uint8_t mode = in.Byte();
  options.format = static_cast<fx::host::InputOptions::Format>(mode % 3);
  if (mode & 4) {
    options.width = in.EdgeOr<uint32_t>({1, 2, 3, 4, 5, 7, 8, 16, 33, 0, 16384});
    options.height = in.EdgeOr<uint32_t>({1, 2, 3, 4, 8, 0, 16384});
  }
  if (mode & 8) options.stride = in.EdgeOr<uint32_t>({0, 2, 4, 6, 8, 12, 16, 17, 34, 64, 0xFFFFFFFFu});
  fx::host::EffectParams params;
  if (mode & 16) params.scale = in.EdgeOr<int32_t>({0, 1, 50, 99, 100, 101, -1});
  params.intensity = in.EdgeOr<int32_t>({64, -64, 1, -1, 32, 0, 65, -65});
  if (mode & 32) params.variation = in.EdgeOr<int32_t>({0, 64, -64, 17, -33, 65});
  params.disable = in.OneIn(16);
  // The output capacity: the size the effect asks for (0), or pieces of whole output rows, or of
  // whole rows and some bytes more.
  const uint8_t capacityMode = in.Byte();
  const uint32_t capacityRows = in.EdgeOr<uint32_t>({1, 2, 3, 5, 0});
  const uint32_t capacityBytes = in.EdgeOr<uint32_t>({1, 2, 3, 4, 5, 7, 8, 31});
  const bool sizeKnown = in.Bool();
  const size_t used = size - in.Remaining();

  fx::host::MemorySource source(data + used, size - used, sizeKnown);
  std::string error;
  std::unique_ptr<fx::host::FrameReader> reader = fx::host::FrameReader::Open(source, options, &error);
  if (!reader) {
    fx::fuzz::Check(!error.empty(), "a refused stream without a message");
    return 0;
  }
  const fx::host::StreamInfo info = reader->Info();
  if (info.layout.FrameBytes() > kMaxDrivenFrameBytes) return 0;

  try {
    Effect effect(TheModule());
    std::vector<std::string> warnings;
    effect.Apply(params, &warnings);
    effect.Negotiate(info.layout, info.rateNum, info.rateDen);
    // A capacity of 0 keeps the size the effect asks for; others deliver frames in pieces.
    const uint64_t rowBytes = info.layout.stride;
    uint64_t capacity = 0;
    if (capacityMode % 4 == 1) capacity = capacityRows * rowBytes;
    if (capacityMode % 4 == 2) capacity = capacityRows * rowBytes + capacityBytes;
    if (capacityMode % 4 == 3) capacity = capacityBytes;
    effect.SetOutputBufferSize(static_cast<uint32_t>(std::min<uint64_t>(capacity, kMaxDrivenFrameBytes)));

    for (int n = 0; n < kMaxFrames; ++n) {
      std::vector<uint8_t> frame;
      std::string header;
      const fx::host::FrameReader::Status status = reader->Next(&frame, &header, &error);
      if (status != fx::host::FrameReader::Status::kFrame) {
        if (status == fx::host::FrameReader::Status::kError) {
          fx::fuzz::Check(!error.empty(), "a frame error without a message");
        }
        break;
      }
      std::vector<uint8_t> inPlace;
      std::vector<uint8_t> buffered;
      std::vector<uint8_t> copy = frame;
      effect.ProcessFrame(Streaming::kInPlace, static_cast<uint64_t>(n), &copy, &inPlace);
      copy = frame;
      effect.ProcessFrame(Streaming::kBuffers, static_cast<uint64_t>(n), &copy, &buffered);
      fx::fuzz::Check(buffered.size() == frame.size(), "a streamed frame of another size than the input");
      fx::fuzz::Check(buffered == inPlace, "a streamed frame differs from the frame the effect makes in place");
    }
  } catch (const HostError& refused) {
    fx::fuzz::Check(!refused.message.empty(), "a refusal without a message");
  }
  return 0;
}
