/*
 * Turns a byte source into picture frames and frames back into bytes, for raw packed YUY2 and for
 * YUV4MPEG2 streams. Opening a reader takes a few bytes to recognise the container, checks the
 * geometry, and keeps the bytes already taken in a pushback buffer that later reads empty before
 * they go to the source. Each frame call then yields a frame, the end of the input or an error
 * with its message, and the frame count used in those messages rises only after a whole frame.
 * YUV4MPEG2 planes are either packed to YUY2 through a buffer kept in the reader or handed over as
 * they are. The writer mirrors this: the stream header goes out once, ahead of the first frame.
 */
#include "io/frame_io.h"

#include <algorithm>
#include <cstring>

namespace fx::host {
namespace {

// The limit holds for the stream header and for FRAME lines alike. NextPlanar also depends on it:
// the room it leaves before the planes must hold the longest line and its newline.
constexpr size_t kMaxHeaderLine = 4096;
// Frames are read in pieces of this size, so that a header announcing a large picture costs memory
// only as its data arrive.
constexpr size_t kReadChunk = size_t{1} << 20;
// As an array its sizeof is 6, the five letters and the terminating null; code that compares or
// copies the tag subtracts 1.
constexpr char kFrameTag[] = "FRAME";
// Bytes read ahead when a header line is read.
constexpr size_t kLineReadAhead = 4096;

// Takes decimal digits only: no sign, no space, no empty text. Ten characters cannot overflow the
// 64-bit sum, so the limit is tested once at the end: "4294967296" passes the loop and is then
// refused by a limit of UINT32_MAX. Leading zeros count towards the ten. The limit must fit 32
// bits or the cast would cut the value; on failure *value stays as it was.
bool ParseUint(const std::string& text, uint64_t limit, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
  }
  if (v > limit) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// "30000:1001" gives 30000 and 1001. A second colon lands in the right-hand part and is refused
// there as a non-digit. Zeros are accepted here and left to the caller, and *num may already be
// set when the right-hand part fails.
bool ParseRatio(const std::string& text, uint32_t* num, uint32_t* den) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  return ParseUint(text.substr(0, colon), UINT32_MAX, num) && ParseUint(text.substr(colon + 1), UINT32_MAX, den);
}

// A short, printable excerpt of bytes that were not what the reader expected.
std::string Excerpt(const std::string& text) {
  std::string out;
  // The limit counts input bytes, not output characters: each unprintable byte becomes four
  // characters, so 24 of them give 96 before the dots.
  for (char ch : text.substr(0, 24)) {
    // Plain char may be signed; without the conversion a byte such as 0xE9 could be negative, and
    // the shift below would index outside kHex. As unsigned it gives \xe9.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (text.size() > 24) out += "...";
  return out;
}

std::string SizeText(const PictureLayout& layout) {
  return std::to_string(layout.width) + "x" + std::to_string(layout.height);
}

}  // namespace

size_t MemorySource::Read(uint8_t* dst, size_t n) {
  // pos_ stays at or below size_, so the subtraction cannot wrap; at the end the count is 0, which
  // readers take as the end of the input.
  const size_t count = std::min(n, size_ - pos_);
  // memcpy must not be given a null pointer even for zero bytes, so an empty read skips it.
  if (count != 0) std::memcpy(dst, data_ + pos_, count);
  pos_ += count;
  return count;
}

std::optional<uint64_t> MemorySource::KnownSize() const {
  // With the size withheld the source behaves like a pipe: Open skips its whole-frames check and
  // FramesAhead has no answer.
  if (!sizeKnown_) return std::nullopt;
  return size_ - pos_;
}

bool MemorySink::Write(const uint8_t* data, size_t n) {
  bytes.insert(bytes.end(), data, data + n);
  return true;
}

// Reads "640x480" or "640X480". Both sides go into locals first, so the caller's values change
// only when the whole text is valid; in "640x480x2" the second x falls into the height and is
// refused as a non-digit.
bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  uint32_t w = 0;
  uint32_t h = 0;
  if (!ParseUint(text.substr(0, x), kMaxPictureSide, &w) || !ParseUint(text.substr(x + 1), kMaxPictureSide, &h)) {
    return false;
  }
  if (w == 0 || h == 0) return false;
  *width = w;
  *height = h;
  return true;
}

// Parses a stream header line given without its newline. Returns nothing on success and the error
// message otherwise; *info is assigned only after all checks pass, so a refused header leaves it
// untouched.
std::optional<std::string> ParseY4mHeader(const std::string& line, StreamInfo* info) {
  const size_t sigLength = sizeof(kY4mSignature) - 1;
  // The signature must be the whole line or be followed by a space, so that a longer word
  // beginning with the same letters is refused.
  if (line.compare(0, sigLength, kY4mSignature) != 0 || (line.size() > sigLength && line[sigLength] != ' ')) {
    return std::string("input does not begin with the YUV4MPEG2 signature");
  }
  StreamInfo parsed;
  parsed.container = Container::kY4m;
  parsed.y4mHeader = line;
  bool haveWidth = false;
  bool haveHeight = false;
  std::optional<std::string> chroma;
  bool fields = false;
  std::string seen;  // the tags met so far; X extensions may repeat
  size_t pos = sigLength;
  while (pos < line.size()) {
    // For the last token find returns npos, which min turns into the line's length; pos then lands
    // one past the end and the loop stops.
    const size_t end = std::min(line.find(' ', pos), line.size());
    const std::string token = line.substr(pos, end - pos);
    pos = end + 1;
    // Two spaces in a row give an empty token, which must be skipped before token[0] and substr(1)
    // are used.
    if (token.empty()) continue;
    const std::string value = token.substr(1);
    if (token[0] != 'X') {
      if (seen.find(token[0]) != std::string::npos) {
        return "YUV4MPEG2 header gives the " + std::string(1, token[0]) + " tag twice (\"" + Excerpt(token) +
               "\" is the second); each tag may appear once";
      }
      seen += token[0];
    }
    switch (token[0]) {
      case 'W':
        if (!ParseUint(value, kMaxPictureSide, &parsed.layout.width) || parsed.layout.width == 0) {
          return "YUV4MPEG2 header has an invalid width \"" + Excerpt(token) + "\" (1 to " +
                 std::to_string(kMaxPictureSide) + " pixels)";
        }
        haveWidth = true;
        break;
      case 'H':
        if (!ParseUint(value, kMaxPictureSide, &parsed.layout.height) || parsed.layout.height == 0) {
          return "YUV4MPEG2 header has an invalid height \"" + Excerpt(token) + "\" (1 to " +
                 std::to_string(kMaxPictureSide) + " rows)";
        }
        haveHeight = true;
        break;
      case 'F':
        // A zero on either side is refused as well, so "F0:0" is an error, while a header without
        // an F tag keeps the default rate of StreamInfo.
        if (!ParseRatio(value, &parsed.rateNum, &parsed.rateDen) || parsed.rateNum == 0 || parsed.rateDen == 0) {
          return "YUV4MPEG2 header has an invalid frame rate \"" + Excerpt(token) + "\"";
        }
        break;
      case 'C':
        // A missing C tag leaves this unset, which ParseChromaTag can tell from a tag with an
        // empty value.
        chroma = value;
        break;
      case 'I':
        // Top or bottom field first: 4:2:0 chroma then comes by fields. Mixed (m) streams are
        // taken as progressive, as their frames mostly are.
        fields = value == "t" || value == "b";
        break;
      default:
        break;  // aspect ratio, extensions: passed through with the header
    }
  }
  if (!haveWidth || !haveHeight) return std::string("YUV4MPEG2 header lacks the picture size (W and H tags)");
  std::string error;
  const std::optional<Chroma> layout = ParseChromaTag(chroma, &error);
  if (!layout) return error;
  parsed.chroma = *layout == Chroma::k420 && fields ? Chroma::k420Fields : *layout;
  // From here layout.width is the packed width, which may differ from the W tag; code that needs
  // the picture's own width asks PictureWidth().
  parsed.layout.width = PackedPictureWidth(*layout, parsed.layout.width);
  parsed.layout.stride = 2 * parsed.layout.PackedWidth();
  *info = std::move(parsed);
  return std::nullopt;
}

// Returns null with *error set when the input cannot be used. The reader goes on reading from
// `source`, which must outlive it.
std::unique_ptr<FrameReader> FrameReader::Open(ByteSource& source, const InputOptions& options, std::string* error) {
  // Read ahead far enough to recognise the signature; these bytes are handed out again first.
  const size_t sigLength = sizeof(kY4mSignature) - 1;
  // One byte more than the signature, so that the character after it can be checked too.
  std::vector<uint8_t> head(sigLength + 1);
  size_t got = 0;
  while (got < head.size()) {
    const size_t n = source.Read(head.data() + got, head.size() - got);
    // A short read is not taken as the end; only a read of 0 bytes is.
    if (n == 0) break;
    got += n;
  }
  head.resize(got);
  // Tested before the bytes are judged: a failed read also comes back short, and would otherwise
  // be reported as an empty or foreign input.
  if (source.Failed()) {
    *error = "cannot read the input: " + source.ErrorText();
    return nullptr;
  }
  // The length test comes before head[sigLength], which does not exist when the input held the
  // signature alone. A newline is allowed here so that a bare signature line reaches the header
  // parser, which then names the missing size.
  const bool hasSignature = got >= sigLength && std::memcmp(head.data(), kY4mSignature, sigLength) == 0 &&
                            (got == sigLength || head[sigLength] == ' ' || head[sigLength] == '\n');

  using Format = InputOptions::Format;
  Format format = options.format;
  if (format == Format::kAuto) {
    // The signature wins over a given size, which is compared with the header further down. Raw
    // data that happens to begin with the signature therefore needs the raw format chosen
    // explicitly.
    if (hasSignature) {
      format = Format::kY4m;
    } else if (options.width) {
      format = Format::kRaw;
    } else if (got == 0) {
      *error = "the input is empty: expected a YUV4MPEG2 stream, or raw YUY2 with --size WxH";
      return nullptr;
    } else {
      *error =
          "the input is not a YUV4MPEG2 stream (it does not begin with \"YUV4MPEG2\"); for raw packed YUY2 give "
          "--size WxH";
      return nullptr;
    }
  }

  if (format == Format::kRaw) {
    if (!options.width || !options.height) {
      *error = "raw YUY2 input needs its picture size: --size WxH";
      return nullptr;
    }
    StreamInfo info;
    info.container = Container::kRaw;
    info.layout.width = *options.width;
    info.layout.height = *options.height;
    // A zero side would give empty frames, endlessly, and a frame size to divide by of 0.
    if (info.layout.width == 0 || info.layout.height == 0 || info.layout.width > kMaxPictureSide ||
        info.layout.height > kMaxPictureSide) {
      *error = "raw YUY2 needs a picture of 1 to " + std::to_string(kMaxPictureSide) + " pixels each way; --size gives " +
               SizeText(info.layout);
      return nullptr;
    }
    if (info.layout.width % 2 != 0) {
      *error = "raw YUY2 needs an even width (pixels come in pairs); --size gives " + SizeText(info.layout);
      return nullptr;
    }
    const uint32_t rowBytes = 2 * info.layout.width;
    // Without --stride the rows follow each other without padding at two bytes a pixel: 640 pixels
    // give 1280 bytes.
    info.layout.stride = options.stride.value_or(rowBytes);
    if (info.layout.stride < rowBytes || info.layout.stride % 2 != 0) {
      *error = "--stride " + std::to_string(info.layout.stride) + " does not fit a " + SizeText(info.layout) +
               " YUY2 picture: it must be even and at least " + std::to_string(rowBytes) + " bytes";
      return nullptr;
    }
    if (info.layout.stride > kMaxStrideBytes) {
      *error = "--stride " + std::to_string(info.layout.stride) + " is more than the effect can address: it computes " +
               "a row's bytes in 32-bit arithmetic, which holds strides of at most " +
               std::to_string(kMaxStrideBytes) + " bytes";
      return nullptr;
    }
    if (info.layout.FrameBytes() > kMaxFrameBytes) {
      *error = "a raw frame of " + std::to_string(info.layout.FrameBytes()) + " bytes is larger than the " +
               std::to_string(kMaxFrameBytes) + " bytes tonavex takes";
      return nullptr;
    }
    if (const auto rest = source.KnownSize()) {
      // KnownSize counts from the source's current position, so the bytes already taken are added
      // back: of a 1000-byte file 10 are in `head` and 990 remain. An uneven length is thus
      // refused before any frame is processed, while an empty input passes and ends at the first
      // read.
      const uint64_t total = got + *rest;
      const uint64_t frameBytes = info.layout.FrameBytes();
      if (total % frameBytes != 0) {
        *error = "the input's " + std::to_string(total) + " bytes are not a whole number of " +
                 SizeText(info.layout) + " YUY2 frames of " + std::to_string(frameBytes) + " bytes (stride " +
                 std::to_string(info.layout.stride) + "): " + std::to_string(total / frameBytes) +
                 " whole frames and " + std::to_string(total % frameBytes) + " bytes left over";
        return nullptr;
      }
    }
    std::unique_ptr<FrameReader> reader(new FrameReader(source, std::move(info)));
    reader->pushback_ = std::move(head);
    return reader;
  }

  // YUV4MPEG2.
  if (!hasSignature) {
    *error = "the input does not begin with the YUV4MPEG2 signature";
    return nullptr;
  }
  // The reader is made before its stream information is known, because ReadLine needs its pushback
  // buffer; ParseY4mHeader fills info_ in afterwards.
  std::unique_ptr<FrameReader> reader(new FrameReader(source, StreamInfo{}));
  reader->pushback_ = std::move(head);
  std::string line;
  switch (reader->ReadLine(&line, kMaxHeaderLine)) {
    case LineStatus::kLine:
      break;
    case LineStatus::kTooLong:
      *error = "the YUV4MPEG2 stream header is longer than " + std::to_string(kMaxHeaderLine) + " bytes";
      return nullptr;
    // The input stopped before a newline, either by a read error or by its end; the source tells
    // which.
    default:
      *error = source.Failed() ? reader->SourceError() : "the input ends inside its YUV4MPEG2 stream header";
      return nullptr;
  }
  if (auto message = ParseY4mHeader(line, &reader->info_)) {
    *error = std::move(*message);
    return nullptr;
  }
  const StreamInfo& info = reader->info_;
  // Compared with PictureWidth() because layout.width already holds the packed width.
  if (options.width && (*options.width != info.PictureWidth() || *options.height != info.layout.height)) {
    *error = "--size " + std::to_string(*options.width) + "x" + std::to_string(*options.height) +
             " disagrees with the YUV4MPEG2 header, which gives " + std::to_string(info.PictureWidth()) + "x" +
             std::to_string(info.layout.height);
    return nullptr;
  }
  return reader;
}

// An estimate from the bytes left, including those read ahead but not yet handed out. FRAME lines
// with parameters are longer than assumed here, so the true number of frames may be lower.
std::optional<uint64_t> FrameReader::FramesAhead() const {
  const std::optional<uint64_t> rest = source_.KnownSize();
  if (!rest) return std::nullopt;
  const uint64_t bytes = *rest + (pushback_.size() - pushbackPos_);
  // The null counted by sizeof stands in for the newline after the tag. Planes of 6 bytes thus
  // take 12 bytes a frame, and 36 bytes left give 3 frames.
  const uint64_t perFrame = info_.ContainerFrameBytes() + (info_.container == Container::kY4m ? sizeof(kFrameTag) : 0);
  return perFrame == 0 ? std::nullopt : std::optional<uint64_t>(bytes / perFrame);
}

// Returns fewer than n bytes only when the source ended or failed; callers ask source_.Failed() to
// tell the two apart.
size_t FrameReader::ReadBytes(uint8_t* dst, size_t n) {
  size_t done = 0;
  if (pushbackPos_ < pushback_.size()) {
    done = std::min(n, pushback_.size() - pushbackPos_);
    std::memcpy(dst, pushback_.data() + pushbackPos_, done);
    pushbackPos_ += done;
  }
  while (done < n) {
    const size_t got = source_.Read(dst + done, n - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Gives the line without its newline. kEnd means that nothing came at all, kPartial that bytes
// came but no newline; a read error also ends in one of these two, so callers check the source
// before they report an ending.
FrameReader::LineStatus FrameReader::ReadLine(std::string* line, size_t maxLength) {
  line->clear();
  for (;;) {
    if (pushbackPos_ == pushback_.size()) {
      // A small block read ahead, one read instead of one per byte; what follows the line stays
      // here for the next read. A line is always followed by data or the end of the input.
      pushback_.resize(kLineReadAhead);
      // Cut to the bytes that arrived. Nothing unread is lost by reusing the buffer, since this
      // point is reached only when it is used up.
      pushback_.resize(source_.Read(pushback_.data(), kLineReadAhead));
      pushbackPos_ = 0;
      if (pushback_.empty()) return line->empty() ? LineStatus::kEnd : LineStatus::kPartial;
    }
    const char* begin = reinterpret_cast<const char*>(pushback_.data()) + pushbackPos_;
    // One byte beyond the limit, so that the newline of a line of exactly maxLength is still
    // found: with 4096 the search covers 4097 bytes. If none of those is a newline, the line grows
    // to 4097 and is refused as too long. The room is at least 1 in each pass, because a longer
    // line has returned already.
    const size_t room = maxLength + 1 - line->size();
    const size_t avail = std::min(pushback_.size() - pushbackPos_, room);
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', avail));
    const size_t take = newline != nullptr ? static_cast<size_t>(newline - begin) : avail;
    line->append(begin, take);
    pushbackPos_ += take;
    if (newline != nullptr) {
      // The newline is consumed but not stored, so the next read starts with the byte after it.
      ++pushbackPos_;
      return LineStatus::kLine;
    }
    if (line->size() > maxLength) return LineStatus::kTooLong;
  }
}

// Reads up to n bytes behind the first `offset` bytes, which are left for the caller, and ends
// with the buffer sized to offset plus what arrived.
template <class Bytes>
size_t FrameReader::ReadChunked(Bytes* buffer, size_t offset, size_t n) {
  // A buffer that already had room for a whole frame is read into in one piece, without clearing.
  if (buffer->size() >= offset + n) {
    buffer->resize(offset + n);
    const size_t got = ReadBytes(buffer->data() + offset, n);
    if (got < n) buffer->resize(offset + got);
    return got;
  }
  // Taken for the first frame, or after a short read shrank the buffer. The size grows by at most
  // 1 MiB ahead of the data: 2.5 MiB arrive in steps of 1, 1 and 0.5, and an input that stops
  // early never gets the full size announced.
  buffer->resize(offset);
  size_t got = 0;
  while (got < n) {
    const size_t chunk = std::min(n - got, kReadChunk);
    buffer->resize(offset + got + chunk);
    // The address is taken anew in each pass, since resize may have moved the buffer.
    const size_t read = ReadBytes(buffer->data() + offset + got, chunk);
    got += read;
    if (read < chunk) break;
  }
  buffer->resize(offset + got);
  return got;
}

std::string FrameReader::SourceError() const { return "cannot read the input: " + source_.ErrorText(); }

// Counted from 1 for the user: frames_ holds the whole frames delivered, so the one being read is
// the next.
std::string FrameReader::Where() const { return "frame " + std::to_string(frames_ + 1); }

std::string FrameReader::TruncatedAfter() const {
  return " (" + std::to_string(frames_) + " whole frames before it)";
}

// Judges a frame's data after the read. A source failure outranks the byte count, so that a read
// error is not reported as a truncated file.
FrameReader::Status FrameReader::FrameData(size_t got, size_t want, std::string* error) {
  if (source_.Failed()) {
    *error = SourceError();
    return Status::kError;
  }
  if (got < want) {
    *error = "truncated last frame: " + Where() + " has " + std::to_string(got) + " of " + std::to_string(want) +
             " bytes" + TruncatedAfter();
    return Status::kError;
  }
  return Status::kFrame;
}

// Returns kEnd only when the input stops exactly between two frames; an ending inside the line is
// a truncated frame. On success `line` keeps the whole FRAME line with its parameters, so that the
// writer can repeat it.
FrameReader::Status FrameReader::FrameHeader(std::string* line, std::string* error) {
  switch (ReadLine(line, kMaxHeaderLine)) {
    case LineStatus::kEnd:
      if (source_.Failed()) {
        *error = SourceError();
        return Status::kError;
      }
      return Status::kEnd;
    case LineStatus::kPartial:
      *error = source_.Failed() ? SourceError()
                                : "truncated last frame: the input ends inside the FRAME header of " + Where() +
                                      TruncatedAfter();
      return Status::kError;
    case LineStatus::kTooLong:
      *error = Where() + ": no FRAME header within " + std::to_string(kMaxHeaderLine) + " bytes";
      return Status::kError;
    case LineStatus::kLine:
      break;
  }
  const size_t tagLength = sizeof(kFrameTag) - 1;
  // "FRAME" and "FRAME " with parameters pass; "FRAMES" is refused.
  if (line->compare(0, tagLength, kFrameTag) != 0 || (line->size() > tagLength && (*line)[tagLength] != ' ')) {
    *error = Where() + ": expected a FRAME header, found \"" + Excerpt(*line) + "\"";
    return Status::kError;
  }
  return Status::kFrame;
}

FrameReader::Status FrameReader::Next(std::vector<uint8_t>* packed, std::string* frameHeader, std::string* error) {
  const size_t frameBytes = static_cast<size_t>(info_.layout.FrameBytes());
  // Raw frames are already packed, so they go straight into the caller's buffer, without the
  // detour through planar_.
  if (info_.container == Container::kRaw) return RawFrame(ReadChunked(packed, 0, frameBytes), frameHeader, error);
  const Status status = NextY4mPlanar(frameHeader, error);
  if (status != Status::kFrame) return status;
  packed->resize(frameBytes);
  PackFrame(packed->data());
  return Status::kFrame;
}

// Like Next, but `packed` must already have room for layout.FrameBytes() bytes. A raw frame cut
// short has overwritten part of it when the error is returned.
FrameReader::Status FrameReader::NextInto(uint8_t* packed, std::string* frameHeader, std::string* error) {
  const size_t frameBytes = static_cast<size_t>(info_.layout.FrameBytes());
  if (info_.container == Container::kRaw) return RawFrame(ReadBytes(packed, frameBytes), frameHeader, error);
  const Status status = NextY4mPlanar(frameHeader, error);
  if (status == Status::kFrame) PackFrame(packed);
  return status;
}

FrameReader::Status FrameReader::RawFrame(size_t got, std::string* frameHeader, std::string* error) {
  // Raw data carry no frame marks, so the end is clean only when not one byte of a further frame
  // came.
  if (got == 0 && !source_.Failed()) return Status::kEnd;
  const Status status = FrameData(got, static_cast<size_t>(info_.layout.FrameBytes()), error);
  if (status != Status::kFrame) return status;
  // A string reused between calls must not keep an older frame's header.
  frameHeader->clear();
  ++frames_;
  return Status::kFrame;
}

// Leaves the planes in planar_, where PackFrame picks them up; the next call overwrites them.
FrameReader::Status FrameReader::NextY4mPlanar(std::string* frameHeader, std::string* error) {
  Status status = FrameHeader(frameHeader, error);
  if (status != Status::kFrame) return status;
  const size_t planarBytes = static_cast<size_t>(info_.ContainerFrameBytes());
  status = FrameData(ReadChunked(&planar_, 0, planarBytes), planarBytes, error);
  if (status != Status::kFrame) return status;
  ++frames_;
  return Status::kFrame;
}

// Hands the planes over unpacked. The space in front of them is left free for WritePlanar, which
// puts the FRAME line there and so need not copy the planes.
FrameReader::Status FrameReader::NextPlanar(Y4mFrame* frame, std::string* error) {
  Status status = FrameHeader(&frame->frameHeader, error);
  if (status != Status::kFrame) return status;
  // The planes start on a page boundary, after room for the longest FRAME line and its newline.
  static_assert(kY4mFrameRoom > kMaxHeaderLine && kY4mFrameRoom % kFrameAlignment == 0);
  frame->planesAt = kY4mFrameRoom;
  const size_t planarBytes = static_cast<size_t>(info_.ContainerFrameBytes());
  status = FrameData(ReadChunked(&frame->bytes, frame->planesAt, planarBytes), planarBytes, error);
  if (status != Status::kFrame) return status;
  ++frames_;
  return Status::kFrame;
}

// Valid only after NextY4mPlanar has returned kFrame, since it reads the planes left in planar_.
void FrameReader::PackFrame(uint8_t* packed) const {
  PackPlanarFrame(info_.chroma, info_.PictureWidth(), planar_.data(), info_.layout, packed);
}

bool FrameWriter::WriteHeader() {
  if (headerWritten_) return true;
  // Set before the write, so the header is attempted once: after a false result a later call
  // returns true without writing, and the caller must stop at the first failure.
  headerWritten_ = true;
  if (info_.container != Container::kY4m) return true;
  // The input's header line is repeated as it was read, which carries tags the parser does not
  // interpret over to the output.
  const std::string header = info_.y4mHeader + "\n";
  return sink_.Write(reinterpret_cast<const uint8_t*>(header.data()), header.size());
}

bool FrameWriter::WriteFrame(const uint8_t* packed, const std::string& frameHeader) {
  if (!WriteHeader()) return false;
  const PictureLayout& layout = info_.layout;
  if (info_.container == Container::kRaw) return sink_.Write(packed, static_cast<size_t>(layout.FrameBytes()));

  // The FRAME line and the planes leave in one write.
  const char* tag = frameHeader.empty() ? kFrameTag : frameHeader.c_str();
  const size_t tagBytes = frameHeader.empty() ? sizeof(kFrameTag) - 1 : frameHeader.size();
  const size_t planarBytes = static_cast<size_t>(info_.ContainerFrameBytes());
  // The buffer is kept between frames and resized only when the FRAME line's length changes. With
  // a plain tag the planes start at offset 6, after five letters and the newline.
  if (out_.size() != tagBytes + 1 + planarBytes) out_.resize(tagBytes + 1 + planarBytes);
  std::memcpy(out_.data(), tag, tagBytes);
  out_[tagBytes] = '\n';
  UnpackPlanarFrame(info_.chroma, info_.PictureWidth(), packed, layout, out_.data() + tagBytes + 1);
  return sink_.Write(out_.data(), out_.size());
}

// For YUV4MPEG2 output only, since there is no raw branch here. The frame must have the room
// before its planes that NextPlanar leaves, and that room is overwritten.
bool FrameWriter::WritePlanar(Y4mFrame* frame) {
  if (!WriteHeader()) return false;
  const std::string line = frame->frameHeader.empty() ? std::string(kFrameTag) : frame->frameHeader;
  // The line is placed so that its newline is the byte just before the planes: a plain "FRAME"
  // begins 6 bytes ahead of them, and line and planes form one run for a single write.
  uint8_t* begin = frame->Planes() - line.size() - 1;
  std::memcpy(begin, line.data(), line.size());
  begin[line.size()] = '\n';
  return sink_.Write(begin, line.size() + 1 + static_cast<size_t>(info_.ContainerFrameBytes()));
}

}  // namespace fx::host
