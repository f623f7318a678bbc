// Fuzz target "frame_reader": the host's YUV4MPEG2 and raw YUY2 readers on any bytes, with any
// format choice, picture size and row stride. Beyond the sanitizers: every frame read has the
// stream's frame size, and the frames written back out by the writer read again as the same
// frames.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/frame_io.h"
#include "fuzz_input.h"

namespace {

using fx::host::FrameReader;

// Entry i of `packed` and entry i of `headers` belong to the same frame; both are appended
// together.
struct Frames {
  fx::host::StreamInfo info;
  std::vector<std::vector<uint8_t>> packed;
  std::vector<std::string> headers;
  bool ended = false;  // the data ended after a whole frame (no error)
};

// Bounds the work on one input: a longer stream is cut after 64 frames, and `ended` then stays
// false.
constexpr int kMaxFrames = 64;

// False means only that the stream was refused at opening. An error at a later frame still returns
// true, with the whole frames before it kept and `ended` false.
bool ReadAll(const uint8_t* data, size_t size, bool sizeKnown, const fx::host::InputOptions& options, Frames* out) {
  fx::host::MemorySource source(data, size, sizeKnown);
  std::string error;
  std::unique_ptr<FrameReader> reader = FrameReader::Open(source, options, &error);
  if (!reader) {
    fx::fuzz::Check(!error.empty(), "a refused input without a message");
    return false;
  }
  out->info = reader->Info();
  // Refers into `out`, so the checks below use the very layout the caller gets.
  const fx::host::PictureLayout& layout = out->info.layout;
  fx::fuzz::Check(layout.width >= 1 && layout.height >= 1 && layout.stride >= 2 * layout.PackedWidth(),
                  "an opened stream with an impossible layout");
  for (int n = 0; n < kMaxFrames; ++n) {
    std::vector<uint8_t> packed;
    std::string header;
    const FrameReader::Status status = reader->Next(&packed, &header, &error);
    if (status == FrameReader::Status::kEnd) {
      out->ended = true;
      break;
    }
    if (status == FrameReader::Status::kError) {
      fx::fuzz::Check(!error.empty(), "a frame error without a message");
      break;
    }
    fx::fuzz::Check(packed.size() == layout.FrameBytes(), "a frame of another size than the stream's");
    out->packed.push_back(std::move(packed));
    out->headers.push_back(std::move(header));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fx::fuzz::FuzzInput in(data, size);
  fx::host::InputOptions options;
  // One byte drives all the choices: the remainder by 3 picks the format, and bits 4, 8 and 16 are
  // switches. A mode of 12 gives format 0, a known size and a chosen width and height, but no
  // stride.
  const uint8_t mode = in.Byte();
  options.format = static_cast<fx::host::InputOptions::Format>(mode % 3);
  const bool sizeKnown = (mode & 4) != 0;
  if (mode & 8) {
    options.width = in.EdgeOr<uint32_t>({1, 2, 3, 4, 7, 8, 16, 0, 16384, 16385});
    options.height = in.EdgeOr<uint32_t>({1, 2, 3, 4, 8, 0, 16384, 16385});
  }
  if (mode & 16) options.stride = in.EdgeOr<uint32_t>({0, 1, 2, 4, 6, 8, 16, 17, 32, 0xFFFFFFFFu});
  // The stream is what the choices left over: if they used 3 of 10 bytes, the body is the 7 bytes
  // from `data + 3`.
  const size_t used = size - in.Remaining();
  const uint8_t* body = data + used;
  const size_t bodySize = size - used;

  Frames first;
  if (!ReadAll(body, bodySize, sizeKnown, options, &first) || first.packed.empty()) return 0;

  // Written out and read again, the frames come back the same.
  fx::host::MemorySink sink;
  fx::host::FrameWriter writer(sink, first.info);
  for (size_t i = 0; i < first.packed.size(); ++i) {
    fx::fuzz::Check(writer.WriteFrame(first.packed[i].data(), first.headers[i]), "a frame cannot be written");
  }
  fx::fuzz::Check(writer.Finish(), "the stream cannot be finished");
  fx::host::InputOptions again;
  again.format = first.info.container == fx::host::Container::kY4m ? fx::host::InputOptions::Format::kY4m
                                                                    : fx::host::InputOptions::Format::kRaw;
  // Raw data carries no description of its picture, so the layout has to be handed over again; a
  // Y4M stream states its size in its own header.
  if (first.info.container == fx::host::Container::kRaw) {
    again.width = first.info.layout.width;
    again.height = first.info.layout.height;
    again.stride = first.info.layout.stride;
  }
  Frames second;
  fx::fuzz::Check(ReadAll(sink.bytes.data(), sink.bytes.size(), false, again, &second), "written stream cannot be read");
  // Only the picture bytes are compared, not the frame headers.
  fx::fuzz::Check(second.packed == first.packed, "frames written and read again differ");
  // With 3 frames, the fourth read must report the end. With 64, the loop stops before it can see
  // the end, so the count is accepted instead.
  fx::fuzz::Check(second.ended || second.packed.size() == static_cast<size_t>(kMaxFrames),
                  "the written stream does not end after its last frame");
  return 0;
}
