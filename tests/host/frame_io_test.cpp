/*
 * Checks the path of a video stream from its header to packed frames and back to bytes. The
 * parsers turn text into sizes and a StreamInfo, the pack and unpack functions convert between
 * separate planes and rows of Y U Y V, and FrameReader and FrameWriter join both over in-memory
 * sources and sinks. Random but repeatable data goes through a round trip and must come back
 * unchanged, while small pictures are compared with bytes written out by hand. Refusals and
 * damaged streams are judged by phrases in the error text, so rewording a message can break a test
 * here.
 */
#include "io/frame_io.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <string>
#include <vector>

namespace fx::host {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A YUV4MPEG2 stream with `frames` random 4:2:2 frames and the given frame header lines.
std::vector<uint8_t> Y4mStream(uint32_t w, uint32_t h, const std::vector<std::string>& frameHeaders,
                               const std::string& extraTags = " F30000:1001 Ip A1:1") {
  std::vector<uint8_t> out = Bytes("YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + extraTags + " C422\n");
  // The stride can stay 0 because only the planar size is asked for, and planes have no row
  // padding: 4 x 2 takes 8 luma bytes and two chroma planes of 4, so 16.
  PictureLayout layout{w, h, 0};
  uint32_t seed = 7;
  for (const std::string& fh : frameHeaders) {
    const auto header = Bytes(fh + "\n");
    out.insert(out.end(), header.begin(), header.end());
    // A new seed for each frame makes the frames differ, so a repeated or swapped frame shows in a
    // comparison.
    const auto data = RandomBytes(static_cast<size_t>(Planar422Bytes(layout)), seed++);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// What a reader gave until it stopped. `frames` and `headers` run in parallel; `last` tells a
// clean end from an error, and `error` holds the text for the latter.
struct ReadAll {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::string> headers;
  FrameReader::Status last = FrameReader::Status::kError;
  std::string error;
};

// Reads until the first status that is not a frame. The frame and header buffers are reused for
// each call, so copies are stored. Frames read before an error are kept, which lets tests check
// both.
ReadAll ReadFrames(FrameReader& reader) {
  ReadAll all;
  std::vector<uint8_t> frame;
  std::string header;
  for (;;) {
    all.last = reader.Next(&frame, &header, &all.error);
    if (all.last != FrameReader::Status::kFrame) break;
    all.frames.push_back(frame);
    all.headers.push_back(header);
  }
  return all;
}

TEST(ParseSizeTest, AcceptsOnlyPositiveWxHWithinLimits) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t w, h;
  };
  // The limit is tried from both sides, 16384 taken and 16385 refused. The last row has a number
  // that does not fit in 32 bits, and "2X2" shows that a capital X is taken too.
  const Case cases[] = {{"640x480", true, 640, 480}, {"2X2", true, 2, 2},   {"16384x1", true, 16384, 1},
                        {"16385x2", false, 0, 0},    {"0x10", false, 0, 0}, {"10x0", false, 0, 0},
                        {"10x", false, 0, 0},        {"x10", false, 0, 0},  {"-2x2", false, 0, 0},
                        {"2x2x2", false, 0, 0},      {"abc", false, 0, 0},  {"99999999999x2", false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t w = 0;
    uint32_t h = 0;
    ASSERT_EQ(ParseSize(c.text, &w, &h), c.ok);
    // After a refusal the test makes no claim about what w and h hold.
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
}

TEST(ParseY4mHeaderTest, TakesSizeRateAndKeepsTheHeader) {
  StreamInfo info;
  const std::string line = "YUV4MPEG2 W721 H480 F30000:1001 It A10:11 XYSCSS=422 C422";
  // The result is the error text, so nullopt means the header was accepted.
  ASSERT_EQ(ParseY4mHeader(line, &info), std::nullopt);
  EXPECT_EQ(info.container, Container::kY4m);
  EXPECT_EQ(info.layout.width, 721u);
  EXPECT_EQ(info.layout.height, 480u);
  EXPECT_EQ(info.layout.stride, 2u * 722u);  // odd width padded to whole pixel pairs
  EXPECT_EQ(info.rateNum, 30000u);
  EXPECT_EQ(info.rateDen, 1001u);
  // The line is kept as it came, without rebuilding it from the parsed values, so tags such as
  // A10:11 survive into the output.
  EXPECT_EQ(info.y4mHeader, line);
}

TEST(ParseY4mHeaderTest, RefusesWithAMessageThatNamesTheProblem) {
  struct Case {
    const char* line;
    std::vector<std::string> mentions;
  };
  // Each row lists phrases the message must contain: the offending tag, and for unsupported sample
  // formats also options for converting the input. A repeated tag is an error even when other tags
  // stand between the two, as with F25:1 Ip F30:1.
  const Case cases[] = {
      {"YUV4MPEG2 W64 H48 C420p10", {"more than 8 bits", "C420p10", "-pix_fmt yuv420p", "video/x-raw,format=I420"}},
      {"YUV4MPEG2 W64 H48 C444p16", {"more than 8 bits", "-pix_fmt"}},
      {"YUV4MPEG2 W64 H48 Cmono16", {"more than 8 bits", "-pix_fmt"}},
      {"YUV4MPEG2 W64 H48 C444alpha", {"alpha", "-pix_fmt", "video/x-raw"}},
      {"YUV4MPEG2 W64 H48 C410", {"C410", "-pix_fmt yuv420p", "! y4menc"}},
      {"YUV4MPEG2 W64 H48 W32 C422", {"W tag twice", "W32"}},
      {"YUV4MPEG2 W64 H48 C420jpeg C422", {"C tag twice"}},
      {"YUV4MPEG2 W64 H48 F25:1 Ip F30:1", {"F tag twice"}},
      {"YUV4MPEG2 H48 C422", {"W and H"}},
      {"YUV4MPEG2 W0 H48 C422", {"width", "W0"}},
      {"YUV4MPEG2 W64 H99999 C422", {"height"}},
      {"YUV4MPEG2 W64 H48 F25 C422", {"frame rate", "F25"}},
      {"YUV4MPEG2 W64 H48 F0:1 C422", {"frame rate"}},
      {"YUV4MPEG3 W64 H48 C422", {"signature"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StreamInfo info;
    const auto error = ParseY4mHeader(c.line, &info);
    // Must stop the test here, since the loop below reads the text inside the optional.
    ASSERT_TRUE(error.has_value());
    for (const std::string& m : c.mentions) EXPECT_NE(error->find(m), std::string::npos) << *error;
  }
}

TEST(ParseY4mHeaderTest, TakesEvery8BitChromaLayout) {
  struct Case {
    const char* tags;
    Chroma chroma;
    uint32_t packedWidth;  // of a 5 x 3 picture
    uint64_t planarBytes;
  };
  // For 5 x 3 the luma takes 15 bytes. 4:2:0 adds two planes of 3 x 2, giving 27; 4:2:2 two of 3 x
  // 3, giving 33; 4:4:4 two of 5 x 3, giving 45; 4:1:1 two of 2 x 3, giving 27; mono adds none.
  // The first row has no C tag and must be read as 4:2:0.
  const Case cases[] = {
      {"", Chroma::k420, 5, 15 + 2 * 3 * 2},         {" C420jpeg", Chroma::k420, 5, 15 + 2 * 3 * 2},
      {" C420mpeg2 XYSCSS=420MPEG2", Chroma::k420, 5, 27}, {" C420paldv", Chroma::k420, 5, 27},
      {" C420", Chroma::k420, 5, 27},                {" C422", Chroma::k422, 5, 15 + 2 * 3 * 3},
      {" C444 XYSCSS=444 XCOLORRANGE=LIMITED", Chroma::k444, 10, 45},
      {" C411", Chroma::k411, 5, 15 + 2 * 2 * 3},
      {" Cmono", Chroma::kMono, 5, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags);
    StreamInfo info;
    const std::string line = std::string("YUV4MPEG2 W5 H3 F25:1") + c.tags;
    ASSERT_EQ(ParseY4mHeader(line, &info), std::nullopt);
    EXPECT_EQ(info.chroma, c.chroma);
    // The picture stays 5 wide even where the packed layout is wider: 4:4:4 gives each pixel a
    // pair of its own, so its layout is 10 wide.
    EXPECT_EQ(info.PictureWidth(), 5u);
    EXPECT_EQ(info.layout.width, c.packedWidth);
    // Rows are tight but hold whole pairs: width 5 is padded to 6 and takes 12 bytes, width 10
    // takes 20.
    EXPECT_EQ(info.layout.stride, 2 * info.layout.PackedWidth());
    EXPECT_EQ(info.ContainerFrameBytes(), c.planarBytes);
    EXPECT_EQ(info.y4mHeader, line);
  }
}

// A frame the effect leaves alone comes back byte for byte from every layout, at odd and even sizes.
TEST(ChromaConvertTest, PackThenUnpackGivesThePlanarFrameBack) {
  // The small sizes reach the edges: a lone column or row, odd widths that need a padding pixel,
  // and heights that leave a field or a chroma row with fewer luma rows than usual.
  for (Chroma chroma : {Chroma::k420, Chroma::k422, Chroma::k444, Chroma::k411, Chroma::kMono, Chroma::k420Fields}) {
    for (uint32_t w : {1u, 2u, 3u, 5u, 7u, 40u}) {
      for (uint32_t h : {1u, 2u, 3u, 4u, 6u, 7u}) {
        SCOPED_TRACE(::testing::Message() << ChromaName(chroma) << " " << w << "x" << h);
        PictureLayout layout{PackedPictureWidth(chroma, w), h, 0};
        // Set in a second step because PackedWidth is worked out from the width already in the
        // layout.
        layout.stride = 2 * layout.PackedWidth();
        const auto planar = RandomBytes(static_cast<size_t>(PlanarFrameBytes(chroma, w, h)), w * 7 + h);
        std::vector<uint8_t> packed(static_cast<size_t>(layout.FrameBytes()), 0xEE);
        PackPlanarFrame(chroma, w, planar.data(), layout, packed.data());
        std::vector<uint8_t> back(planar.size(), 0);
        UnpackPlanarFrame(chroma, w, packed.data(), layout, back.data());
        // Averaging chroma rows loses nothing here, since packing gave the same value to the rows
        // that share a sample: (10 + 10 + 1) / 2 is 10 again.
        EXPECT_EQ(back, planar);
      }
    }
  }
}

// What each layout hands the effect, and what it makes of processed pairs on the way out.
TEST(ChromaConvertTest, PackedPairsAndTheWayBack) {
  // 4:2:0, 3 x 3: one chroma row serves luma rows 0 and 1, the second serves row 2 alone.
  const std::vector<uint8_t> p420 = {1, 2, 3, 4, 5, 6, 7, 8, 9, /*U*/ 10, 11, 12, 13, /*V*/ 20, 21, 22, 23};
  // A width of 3 takes two pairs, so a row is 8 bytes and the picture 24. The second pair of each
  // row repeats the last luma value, as in 3, 11, 3, 21.
  PictureLayout layout{3, 3, 8};
  std::vector<uint8_t> packed(24);
  PackPlanarFrame(Chroma::k420, 3, p420.data(), layout, packed.data());
  EXPECT_EQ(packed, (std::vector<uint8_t>{1, 10, 2, 20, 3, 11, 3, 21, 4, 10, 5, 20, 6, 11, 6, 21,
                                          7, 12, 8, 22, 9, 13, 9, 23}));
  // Processed rows 0 and 1 with different chroma: the two are averaged, rounding up.
  packed[1] = 100;
  // With 8 bytes a row, byte 9 is the first U of row 1 and byte 19 the first V of row 2. Only
  // these samples are changed, so each result below can be traced to its rows.
  packed[9] = 51;
  packed[19] = 77;
  std::vector<uint8_t> back(p420.size());
  UnpackPlanarFrame(Chroma::k420, 3, packed.data(), layout, back.data());
  // The 9 luma bytes come first, then 4 of U, then 4 of V, so index 9 is the first U and index 15
  // the first V of the second chroma row.
  EXPECT_EQ(back[9], 76);   // (100 + 51 + 1) / 2
  EXPECT_EQ(back[15], 77);  // the last chroma row had one luma row only
  // 4:2:0 by fields, 2 x 6: chroma rows 0 and 1 serve the top field's rows 0, 2 and the bottom
  // field's rows 1, 3; row 2, the last, serves rows 4 and 5, left over from a height of 6.
  const std::vector<uint8_t> fields = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, /*U*/ 10, 11, 12, /*V*/ 20, 21, 22};
  // Width 2 is a single pair, so a row is 4 bytes and its U stands at 4 times the row plus 1. In
  // the planar form U is at 12 to 14 and V at 15 to 17.
  layout = {2, 6, 4};
  packed.assign(24, 0);
  PackPlanarFrame(Chroma::k420Fields, 2, fields.data(), layout, packed.data());
  EXPECT_EQ(packed, (std::vector<uint8_t>{1, 10, 1, 20, 2, 11, 2, 21, 3, 10, 3, 20, 4, 11, 4, 21,
                                          5, 12, 5, 22, 6, 12, 6, 22}));
  // The way back averages the rows of one field: rows 0 and 2 for chroma row 0, not rows 0 and 1.
  packed[1] = 100;   // row 0
  packed[5] = 7;     // row 1
  packed[9] = 51;    // row 2
  packed[17] = 30;   // row 4
  packed[21] = 41;   // row 5
  back.assign(fields.size(), 0);
  UnpackPlanarFrame(Chroma::k420Fields, 2, packed.data(), layout, back.data());
  EXPECT_EQ(back[12], 76);  // (100 + 51 + 1) / 2
  // Row 3 was not touched and still has the 11 that packing gave it, so it is averaged with the 7
  // of row 1.
  EXPECT_EQ(back[13], 9);   // (7 + 11 + 1) / 2
  EXPECT_EQ(back[14], 36);  // (30 + 41 + 1) / 2
  // V was left alone in rows 4 and 5, so averaging 22 with 22 must give 22 and not round up to 23.
  EXPECT_EQ(back[17], 22);
  // 4:4:4, 2 x 1: each pixel its own pair.
  const std::vector<uint8_t> p444 = {1, 2, 10, 11, 20, 21};
  // The layout is 4 wide for a picture of 2, while the calls take the picture's own width.
  layout = {4, 1, 8};
  packed.assign(8, 0);
  PackPlanarFrame(Chroma::k444, 2, p444.data(), layout, packed.data());
  EXPECT_EQ(packed, (std::vector<uint8_t>{1, 10, 1, 20, 2, 11, 2, 21}));
  // Mono, 3 x 1: grey chroma, the last pixel repeated into the padding pixel.
  const std::vector<uint8_t> mono = {5, 6, 7};
  // The buffer still has its 8 bytes from the 4:4:4 case, just enough for one row of two pairs.
  layout = {3, 1, 8};
  PackPlanarFrame(Chroma::kMono, 3, mono.data(), layout, packed.data());
  EXPECT_EQ(packed, (std::vector<uint8_t>{5, 128, 6, 128, 7, 128, 7, 128}));
}

TEST(Planar422Test, PacksPixelPairsAndPadsOddWidths) {
  // Width 3: Y 10 11 12, U 20 21, V 30 31; one padding pixel repeats the last luma.
  const uint8_t y[] = {10, 11, 12};
  const uint8_t u[] = {20, 21};
  const uint8_t v[] = {30, 31};
  // A row needs 8 bytes and the stride is 12, which leaves 4 bytes of padding to check.
  const PictureLayout layout{3, 1, 12};
  std::vector<uint8_t> packed(12, 0xEE);
  PackPlanar422(y, u, v, layout, packed.data());
  // The buffer was filled with 0xEE, so the four zeros at the end show that packing clears the row
  // padding and does not skip it.
  const std::vector<uint8_t> expected = {10, 20, 11, 30, 12, 21, 12, 31, 0, 0, 0, 0};
  EXPECT_EQ(packed, expected);
}

// Widths around the vector blocks of 32 pixels, against the layout written out pixel by pixel.
TEST(Planar422Test, PackedBytesAreYUYVInOrderAcrossBlockWidths) {
  // One below, at and one above a block, two whole blocks, then 66 and 97, which leave 2 and 1
  // pixels after whole blocks.
  for (uint32_t width : {31u, 32u, 33u, 64u, 66u, 97u}) {
    SCOPED_TRACE("width " + std::to_string(width));
    PictureLayout layout{width, 3, 0};
    layout.stride = 2 * layout.PackedWidth();
    const auto planar = RandomBytes(static_cast<size_t>(Planar422Bytes(layout)), width);
    // Chroma planes round up, so an odd width still has a sample for its last pixel: 33 gives 17.
    const uint32_t cw = (width + 1) / 2;
    const uint8_t* y = planar.data();
    const uint8_t* u = y + size_t{width} * 3;
    const uint8_t* v = u + size_t{cw} * 3;
    std::vector<uint8_t> expected;
    for (uint32_t r = 0; r < 3; ++r) {
      for (uint32_t p = 0; p < cw; ++p) {
        // The second pixel of the last pair may lie outside the picture. For width 31 the last
        // pair is 15, its second pixel would be 31, and the limit brings it back to 30, repeating
        // the last luma value.
        const uint32_t x1 = std::min(2 * p + 1, width - 1);
        expected.insert(expected.end(), {y[r * width + 2 * p], u[r * cw + p], y[r * width + x1], v[r * cw + p]});
      }
    }
    std::vector<uint8_t> packed(static_cast<size_t>(layout.FrameBytes()));
    PackPlanar422(y, u, v, layout, packed.data());
    EXPECT_EQ(packed, expected);
    std::vector<uint8_t> back(planar.size());
    // The planes of `back` lie at the same distances as those of `planar`, so the two can be
    // compared as one block.
    UnpackPlanar422(packed.data(), layout, back.data(), back.data() + (u - y), back.data() + (v - y));
    EXPECT_EQ(back, planar);
  }
}

TEST(Planar422Test, UnpackRestoresEveryPictureForAnyWidthAndStride) {
  for (uint32_t width : {1u, 2u, 3u, 7u, 64u}) {
    for (uint32_t extra : {0u, 6u}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", padding " + std::to_string(extra));
      PictureLayout layout{width, 5, 0};
      // The extra 6 bytes make rows longer than their pixels: width 3 has 8 bytes of pairs and a
      // stride of 14. Unpacking must step by the stride and must not carry padding into the
      // planes.
      layout.stride = 2 * layout.PackedWidth() + extra;
      const auto planar = RandomBytes(static_cast<size_t>(Planar422Bytes(layout)), width * 31 + extra);
      const size_t luma = size_t{width} * 5;
      const size_t chroma = size_t{(width + 1) / 2} * 5;
      std::vector<uint8_t> packed(static_cast<size_t>(layout.FrameBytes()));
      PackPlanar422(planar.data(), planar.data() + luma, planar.data() + luma + chroma, layout, packed.data());
      std::vector<uint8_t> back(planar.size(), 0);
      UnpackPlanar422(packed.data(), layout, back.data(), back.data() + luma, back.data() + luma + chroma);
      EXPECT_EQ(back, planar);
    }
  }
}

TEST(FrameReaderTest, Y4mRoundTripIsByteExactWithFrameHeaders) {
  // The second frame header has parameters of its own, which must stay with that frame and not
  // spread to its neighbours.
  const auto stream = Y4mStream(7, 3, {"FRAME", "FRAME Ib XFOO=1", "FRAME"});
  MemorySource source(stream.data(), stream.size());
  std::string error;
  auto reader = FrameReader::Open(source, {}, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->Info().container, Container::kY4m);
  const ReadAll all = ReadFrames(*reader);
  ASSERT_EQ(all.last, FrameReader::Status::kEnd) << all.error;
  ASSERT_EQ(all.frames.size(), 3u);
  EXPECT_EQ(all.headers[1], "FRAME Ib XFOO=1");
  // Frames are handed out packed, not in the planar form of the stream: 7 x 3 is 45 bytes in the
  // stream but 48 packed, with rows of 16.
  EXPECT_EQ(all.frames[0].size(), reader->Info().layout.FrameBytes());

  MemorySink sink;
  FrameWriter writer(sink, reader->Info());
  for (size_t i = 0; i < all.frames.size(); ++i) ASSERT_TRUE(writer.WriteFrame(all.frames[i].data(), all.headers[i]));
  ASSERT_TRUE(writer.Finish());
  // One comparison covers the stream header, each frame header and the conversion in both
  // directions.
  EXPECT_EQ(sink.bytes, stream);
}

TEST(FrameReaderTest, RawRoundTripKeepsPaddedRows) {
  InputOptions options;
  options.width = 4;
  options.height = 3;
  options.stride = 12;
  // Two frames of 3 rows of 12 bytes. Only 8 bytes of a row are pixels, and the other 4 are random
  // too, so losing or clearing the padding would show in the output.
  const auto stream = RandomBytes(12 * 3 * 2, 99);
  // A known size lets the reader check the total before the first frame; without it the end is
  // found only by reading. Both must give the same frames.
  for (bool sizeKnown : {false, true}) {
    SCOPED_TRACE(sizeKnown ? "regular file" : "pipe");
    MemorySource source(stream.data(), stream.size(), sizeKnown);
    std::string error;
    auto reader = FrameReader::Open(source, options, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->Info().container, Container::kRaw);
    const ReadAll all = ReadFrames(*reader);
    ASSERT_EQ(all.last, FrameReader::Status::kEnd) << all.error;
    ASSERT_EQ(all.frames.size(), 2u);
    MemorySink sink;
    FrameWriter writer(sink, reader->Info());
    for (const auto& f : all.frames) ASSERT_TRUE(writer.WriteFrame(f.data(), ""));
    EXPECT_EQ(sink.bytes, stream);
  }
}

TEST(FrameReaderTest, HeaderOnlyStreamHasNoFramesAndKeepsItsHeader) {
  const auto stream = Bytes("YUV4MPEG2 W8 H2 F24:1 C422\n");
  MemorySource source(stream.data(), stream.size());
  std::string error;
  auto reader = FrameReader::Open(source, {}, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(ReadFrames(*reader).last, FrameReader::Status::kEnd);
  MemorySink sink;
  FrameWriter writer(sink, reader->Info());
  // No frame was written, so the stream header can come only from the writer itself, at the latest
  // in Finish.
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(sink.bytes, stream);
}

// Format detection and the checks made before the first frame.
struct OpenCase {
  const char* name;
  std::string input;
  InputOptions options;
  // Whether the source reports its length, as a regular file does and a pipe does not.
  bool sizeKnown;
  std::optional<Container> container;  // nullopt: Open fails
  std::vector<std::string> mentions;
};

// Options for raw input. Without a stride the rows are taken as tight, 2 bytes a pixel, so 4 x 2
// is a frame of 16 bytes.
InputOptions Raw(uint32_t w, uint32_t h, std::optional<uint32_t> stride = std::nullopt,
                 InputOptions::Format format = InputOptions::Format::kAuto) {
  InputOptions o;
  o.width = w;
  o.height = h;
  o.stride = stride;
  o.format = format;
  return o;
}

// Names a format but gives no size, for the cases where one of them is missing.
InputOptions Forced(InputOptions::Format format) {
  InputOptions o;
  o.format = format;
  return o;
}

TEST(FrameReaderTest, OpenDetectsTheFormatOrExplainsWhyNot) {
  const std::string y4m = "YUV4MPEG2 W4 H2 C422\nFRAME\n" + std::string(16, 'a');
  // Round brackets give 16 copies of the letter, one whole 4 x 2 frame; braces would make a string
  // of two characters.
  const std::string raw16(16, 'r');
  using F = InputOptions::Format;
  // Some rows turn on a small difference. The y4m file read as raw uses its first 16 bytes as the
  // picture, so a forced format beats the signature. Adding "xyz" makes 19 bytes, one frame of 16
  // and 3 left over. For 4:4:4 the size option is compared with the picture width 5, and the
  // packed width 10 is refused.
  const OpenCase cases[] = {
      {"signature means y4m", y4m, {}, false, Container::kY4m, {}},
      {"signature wins over a matching --size", y4m, Raw(4, 2), false, Container::kY4m, {}},
      {"--size means raw", raw16, Raw(4, 2), false, Container::kRaw, {}},
      {"--format yuy2 reads a y4m file as raw", std::string(y4m.begin(), y4m.begin() + 16), Raw(4, 2, {}, F::kRaw), false,
       Container::kRaw, {}},
      {"neither signature nor size", raw16, {}, false, std::nullopt, {"YUV4MPEG2", "--size"}},
      {"empty input", "", {}, false, std::nullopt, {"empty"}},
      {"--format y4m without signature", raw16, Forced(F::kY4m), false, std::nullopt, {"signature"}},
      {"--format yuy2 without size", raw16, Forced(F::kRaw), false, std::nullopt, {"--size"}},
      {"odd raw width", raw16, Raw(3, 2), false, std::nullopt, {"even width"}},
      {"stride below the row", raw16, Raw(4, 2, 6), false, std::nullopt, {"--stride 6", "at least 8"}},
      {"odd stride", raw16, Raw(4, 2, 9), false, std::nullopt, {"--stride 9", "even"}},
      {"size that does not divide the file", raw16 + "xyz", Raw(4, 2), true, std::nullopt,
       {"19 bytes", "16 bytes", "1 whole frames", "3 bytes left over"}},
      {"size disagrees with the header", y4m, Raw(8, 2), false, std::nullopt, {"--size 8x2", "4x2"}},
      {"--size of a 4:4:4 picture", "YUV4MPEG2 W5 H3 C444\n", Raw(5, 3), false, Container::kY4m, {}},
      {"--size against a 4:4:4 picture", "YUV4MPEG2 W5 H3 C444\n", Raw(10, 3), false, std::nullopt,
       {"--size 10x3", "gives 5x3"}},
      {"header without newline", "YUV4MPEG2 W4 H2 C422", {}, false, std::nullopt, {"ends inside"}},
      {"10-bit stream", "YUV4MPEG2 W4 H2 C420p10\n", {}, false, std::nullopt, {"C420p10", "-pix_fmt yuv420p"}},
      {"stride the effect cannot hold", raw16, Raw(2, 1, 268435456), false, std::nullopt,
       {"--stride 268435456", "32-bit", "268435454"}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(), c.sizeKnown);
    std::string error;
    auto reader = FrameReader::Open(source, c.options, &error);
    if (c.container) {
      ASSERT_NE(reader, nullptr) << error;
      EXPECT_EQ(reader->Info().container, *c.container);
      // Only raw cases go on to read frames; some of the y4m inputs are just a header with no
      // frame after it.
      if (*c.container == Container::kRaw) {
        // The bytes read ahead to look for the signature are part of the first frame.
        const ReadAll all = ReadFrames(*reader);
        ASSERT_EQ(all.frames.size(), 1u);
        EXPECT_EQ(std::string(all.frames[0].begin(), all.frames[0].end()), c.input.substr(0, 16));
      }
    } else {
      // A refusal is a null reader with the reason in `error`, not an exception.
      ASSERT_EQ(reader, nullptr);
      for (const std::string& m : c.mentions) EXPECT_NE(error.find(m), std::string::npos) << error;
    }
  }
}

// Damage after a good first frame: the reader gives the whole frames, then an error that says
// what was found, and never a padded or silently dropped frame.
TEST(FrameReaderTest, DamagedLastFrameIsReportedWithItsByteCount) {
  const auto good = Y4mStream(4, 2, {"FRAME"});  // 16 data bytes a frame
  struct Case {
    const char* name;
    std::string tail;
    std::vector<std::string> mentions;
  };
  // Frames are counted from 1, so the damage after the good one is in frame 2. A bare frame header
  // counts as 0 of 16 bytes and not as a clean end. The control byte in the garbage must appear
  // escaped, and FRAMES shows that the tag must end after its fifth letter.
  const Case cases[] = {
      {"data cut short", "FRAME\n" + std::string(10, 'd'), {"truncated last frame", "frame 2", "10 of 16 bytes"}},
      {"frame header cut short", "FRA", {"truncated last frame", "FRAME header of frame 2"}},
      {"frame header only", "FRAME\n", {"frame 2", "0 of 16 bytes"}},
      {"not a frame header", "GARBAGE\x01\n", {"frame 2", "expected a FRAME header", "GARBAGE\\x01"}},
      {"frame tag glued to text", "FRAMES\n", {"expected a FRAME header"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream = good;
    stream.insert(stream.end(), c.tail.begin(), c.tail.end());
    MemorySource source(stream.data(), stream.size());
    std::string error;
    auto reader = FrameReader::Open(source, {}, &error);
    ASSERT_NE(reader, nullptr) << error;
    const ReadAll all = ReadFrames(*reader);
    // The good frame is still delivered before the error.
    EXPECT_EQ(all.frames.size(), 1u);
    ASSERT_EQ(all.last, FrameReader::Status::kError);
    for (const std::string& m : c.mentions) EXPECT_NE(all.error.find(m), std::string::npos) << all.error;
  }
}

// NextInto, which the process command uses after the first frame, reads the same frames, frame
// headers and errors as Next; the caller's memory is filled whole, rows padding included.
TEST(FrameReaderTest, NextIntoReadsWhatNextReads) {
  // Takes the stream by value, so shortening it leaves the original whole for the next case.
  auto cut = [](std::vector<uint8_t> v, size_t drop) {
    v.resize(v.size() - drop);
    return v;
  };
  const auto raw = RandomBytes(3 * 24, 11);  // 4x2 frames with rows of 12 bytes
  const auto y4m = Y4mStream(5, 3, {"FRAME", "FRAME Ib XA=1", "FRAME"});
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    InputOptions options;
  };
  // Cutting 5 bytes leaves 19 of the last raw frame's 24. A 5 x 3 frame has 33 data bytes in the
  // stream, so the last cut drops 35: the data, the newline and the E, leaving "FRAM" at the end.
  const Case cases[] = {
      {"raw with padded rows", raw, Raw(4, 2, 12)},
      {"raw cut inside the last frame", cut(raw, 5), Raw(4, 2, 12)},
      {"y4m with odd width and varied frame headers", y4m, {}},
      {"y4m cut inside the last frame", cut(y4m, 3), {}},
      {"y4m cut inside a frame header", cut(y4m, Planar422Bytes({5, 3, 0}) + 2), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading uses a source up, so each of the two readers gets its own over the same bytes.
    MemorySource byNext(c.stream.data(), c.stream.size());
    MemorySource byInto(c.stream.data(), c.stream.size());
    std::string error;
    auto expected = FrameReader::Open(byNext, c.options, &error);
    ASSERT_NE(expected, nullptr) << error;
    auto reader = FrameReader::Open(byInto, c.options, &error);
    ASSERT_NE(reader, nullptr) << error;
    const ReadAll want = ReadFrames(*expected);
    // The loop below compares nothing if there are no frames, so at least one is required.
    ASSERT_FALSE(want.frames.empty());

    const size_t frameBytes = static_cast<size_t>(reader->Info().layout.FrameBytes());
    std::vector<uint8_t> frame(frameBytes, 0xEE);
    // Starts with text in it, so a call that leaves the header untouched is caught on the first
    // frame.
    std::string header = "stale";
    size_t n = 0;
    FrameReader::Status status;
    std::string got;
    while ((status = reader->NextInto(frame.data(), &header, &got)) == FrameReader::Status::kFrame) {
      // Guards the indexing below in case NextInto gives more frames than Next did.
      ASSERT_LT(n, want.frames.size());
      EXPECT_TRUE(frame == want.frames[n]) << "frame " << n + 1;
      EXPECT_EQ(header, want.headers[n]);
      // Clearing between calls means that bytes NextInto fails to write cannot pass as correct
      // because an earlier frame left them there.
      std::fill(frame.begin(), frame.end(), uint8_t{0xEE});
      ++n;
    }
    EXPECT_EQ(n, want.frames.size());
    EXPECT_EQ(status, want.last);
    EXPECT_EQ(got, want.error);
    // Only whole frames count; the one that was cut short does not.
    EXPECT_EQ(reader->FramesRead(), n);
  }
}

TEST(FrameReaderTest, TruncatedRawFrameFromAPipeIsReported) {
  // Two whole frames of 16 bytes and 5 more. The length is not reported, so Open cannot refuse the
  // stream as it does for a file, and the error comes with the third read.
  const auto stream = RandomBytes(16 * 2 + 5, 3);
  MemorySource source(stream.data(), stream.size(), false);
  std::string error;
  auto reader = FrameReader::Open(source, Raw(4, 2), &error);
  ASSERT_NE(reader, nullptr) << error;
  const ReadAll all = ReadFrames(*reader);
  EXPECT_EQ(all.frames.size(), 2u);
  ASSERT_EQ(all.last, FrameReader::Status::kError);
  EXPECT_NE(all.error.find("frame 3 has 5 of 16 bytes"), std::string::npos) << all.error;
}

TEST(FrameReaderTest, LargeAnnouncedPictureWithLittleDataIsTruncationNotAllocation) {
  // The size is the largest allowed, so the header is accepted. A frame would be 268435456 luma
  // bytes and as many of chroma, 536870912 in all, and 10 are there. The reader must report the
  // shortfall with both numbers.
  const auto stream = Bytes("YUV4MPEG2 W16384 H16384 C422\nFRAME\n0123456789");
  MemorySource source(stream.data(), stream.size());
  std::string error;
  auto reader = FrameReader::Open(source, {}, &error);
  ASSERT_NE(reader, nullptr) << error;
  const ReadAll all = ReadFrames(*reader);
  ASSERT_EQ(all.last, FrameReader::Status::kError);
  EXPECT_NE(all.error.find("10 of 536870912 bytes"), std::string::npos) << all.error;
}

}  // namespace
}  // namespace fx::host
