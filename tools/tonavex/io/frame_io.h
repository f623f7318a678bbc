// Frame input and output of the command-line host: YUV4MPEG2 streams with 4:2:2 chroma and raw
// packed YUY2, read into and written from packed YUY2 frames, which is what the effect takes.
//
// The unit does no I/O of its own: it reads from a ByteSource and writes to a ByteSink, so that
// the same code serves files, pipes, memory and a fuzz driver. It throws nothing; every failure
// comes back as a message meant for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/aligned_memory.h"
#include "host/chroma_convert.h"
#include "host/picture_layout.h"

namespace fx::host {

// Where bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes; fewer only at the end of the data or on an error.
  virtual size_t Read(uint8_t* dst, size_t n) = 0;
  // Set when a Read came up short because of an error rather than the end of the data.
  virtual bool Failed() const { return false; }
  virtual std::string ErrorText() const { return {}; }
  // The total number of bytes still to come, when the source knows it (a regular file).
  virtual std::optional<uint64_t> KnownSize() const { return std::nullopt; }
};

// Where bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be written.
  virtual bool Write(const uint8_t* data, size_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size, bool sizeKnown = false)
      : data_(data), size_(size), sizeKnown_(sizeKnown) {}
  size_t Read(uint8_t* dst, size_t n) override;
  std::optional<uint64_t> KnownSize() const override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool sizeKnown_;
};

class MemorySink final : public ByteSink {
 public:
  bool Write(const uint8_t* data, size_t n) override;
  std::vector<uint8_t> bytes;
};

enum class Container { kRaw, kY4m };

struct StreamInfo {
  Container container = Container::kRaw;
  // The packed YUY2 frame the effect processes. Its width is the picture's, except for 4:4:4, whose
  // pixels each take a pair (chroma_convert.h).
  PictureLayout layout;
  // The chroma layout of a YUV4MPEG2 stream; raw YUY2 is 4:2:2.
  Chroma chroma = Chroma::k422;
  // The YUV4MPEG2 stream header without its newline, written out again unchanged.
  std::string y4mHeader;
  // Frame rate from the F tag; 25/1 when the stream has none (raw input).
  uint32_t rateNum = 25;
  uint32_t rateDen = 1;

  // The picture's width in pixels.
  uint32_t PictureWidth() const { return chroma == Chroma::k444 ? layout.width / 2 : layout.width; }
  // Bytes of one frame in the container: the planes of a YUV4MPEG2 frame, or the packed frame.
  uint64_t ContainerFrameBytes() const {
    return container == Container::kY4m ? PlanarFrameBytes(chroma, PictureWidth(), layout.height)
                                        : layout.FrameBytes();
  }
};

struct InputOptions {
  enum class Format { kAuto, kRaw, kY4m };
  Format format = Format::kAuto;
  // Picture size of raw input (--size).
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  // Bytes per row of raw input (--stride); 2 × width when not given.
  std::optional<uint32_t> stride;
};

inline constexpr char kY4mSignature[] = "YUV4MPEG2";

// Parses "WxH" into a picture size. False for anything else, or for a zero or oversized side.
bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height);

// Parses a YUV4MPEG2 stream header line (without its newline). On success fills the layout
// (stride 2 × PackedWidth()), the chroma layout, the rate and the header text. On failure returns a
// message; a tag given twice (other than the X extensions) is a failure.
std::optional<std::string> ParseY4mHeader(const std::string& line, StreamInfo* info);

// A YUV4MPEG2 frame in the memory it is read into, converted in and written from: its planes
// begin at `planesAt` of `bytes`, after room for the longest FRAME line, so that the line can be put
// in front of them and the frame leaves in one write without a copy.
inline constexpr size_t kY4mFrameRoom = 8192;  // the room before the planes, a page multiple
struct Y4mFrame {
  AlignedBytes bytes;
  size_t planesAt = 0;
  std::string frameHeader;  // the FRAME line without its newline
  uint8_t* Planes() { return bytes.data() + planesAt; }
};

class FrameReader {
 public:
  enum class Status { kFrame, kEnd, kError };

  // Detects or applies the input format and reads the stream header. Null with `*error` set when
  // the input cannot be read as asked.
  static std::unique_ptr<FrameReader> Open(ByteSource& source, const InputOptions& options, std::string* error);

  const StreamInfo& Info() const { return info_; }
  uint64_t FramesRead() const { return frames_; }
  // The frames still to come, when the source knows its size (frame headers taken as a plain
  // "FRAME" line); nullopt for a pipe.
  std::optional<uint64_t> FramesAhead() const;

  // Reads the next frame into `packed` (resized to the frame size) and, for YUV4MPEG2, its frame
  // header line into `frameHeader`. kEnd after the last whole frame; kError with `*error` set for a
  // truncated or malformed frame, which is never padded or dropped silently.
  Status Next(std::vector<uint8_t>* packed, std::string* frameHeader, std::string* error);
  // The same into `packed`, which holds Info().layout.FrameBytes() bytes and receives the frame
  // directly (raw input is read into it as it stands). The caller's memory exists before the
  // data do: Next, which grows its buffer as the data arrive, suits a first frame of a stream whose
  // header may announce more than it carries.
  Status NextInto(uint8_t* packed, std::string* frameHeader, std::string* error);
  // For YUV4MPEG2 input: the next frame's FRAME line and planes, as the stream carries them (no
  // conversion), into `frame`, whose memory grows as the data arrive the first time and is reused
  // from then on.
  Status NextPlanar(Y4mFrame* frame, std::string* error);

 private:
  FrameReader(ByteSource& source, StreamInfo info) : source_(source), info_(std::move(info)) {}

  enum class LineStatus { kLine, kEnd, kPartial, kTooLong };

  size_t ReadBytes(uint8_t* dst, size_t n);
  // Reads up to `n` bytes into `buffer` from `offset` (the bytes before it are kept), growing it
  // as the data arrive; returns the count.
  template <class Bytes>
  size_t ReadChunked(Bytes* buffer, size_t offset, size_t n);
  // One line of at most `maxLength` bytes, without its newline: kEnd when no byte was left,
  // kPartial when the data ended inside the line, kTooLong when no newline came in time.
  LineStatus ReadLine(std::string* line, size_t maxLength);
  std::string SourceError() const;
  // "frame N" for the frame being read, and the count of whole frames before it, for messages.
  std::string Where() const;
  std::string TruncatedAfter() const;
  // kFrame when `got` is all `want` bytes of the frame's data, else the error.
  Status FrameData(size_t got, size_t want, std::string* error);
  // Ends reading a raw frame of which `got` bytes arrived: kEnd when none did, else as FrameData.
  Status RawFrame(size_t got, std::string* frameHeader, std::string* error);
  // Reads and checks a FRAME header line into `line`.
  Status FrameHeader(std::string* line, std::string* error);
  // Reads a YUV4MPEG2 frame (header line and planes into planar_) and counts it.
  Status NextY4mPlanar(std::string* frameHeader, std::string* error);
  // Packs planar_ into packed YUY2.
  void PackFrame(uint8_t* packed) const;

  ByteSource& source_;
  StreamInfo info_;
  std::vector<uint8_t> pushback_;  // bytes read ahead while detecting the format
  size_t pushbackPos_ = 0;
  AlignedBytes planar_;
  uint64_t frames_ = 0;
};

class FrameWriter {
 public:
  FrameWriter(ByteSink& sink, const StreamInfo& info) : sink_(sink), info_(info) {}
  // Writes the stream header (YUV4MPEG2) when it has not been written yet. Done by the first
  // WriteFrame too, so a stream without frames still gets its header when Finish is called.
  bool WriteHeader();
  // Writes one packed frame, converted to the stream's container.
  bool WriteFrame(const uint8_t* packed, const std::string& frameHeader);
  // Writes a YUV4MPEG2 frame whose planes (of the stream's chroma layout) are in `frame`: its
  // FRAME line goes into the room before them.
  bool WritePlanar(Y4mFrame* frame);
  bool Finish() { return WriteHeader(); }

 private:
  ByteSink& sink_;
  StreamInfo info_;
  bool headerWritten_ = false;
  AlignedBytes out_;  // a YUV4MPEG2 frame: its FRAME line, then the planes
};

}  // namespace fx::host
