// The 8-bit YUV4MPEG2 chroma layouts the host takes, and their conversion to and from the packed
// YUY2 frames the effect processes. Each layout comes back out as it went in:
//
// - 4:2:2: the planes are packed as they are.
// - 4:2:0 (420jpeg, 420mpeg2, 420paldv, plain 420, and a stream without a C tag): each chroma row
//   serves the two luma rows it covers on the way in; on the way out the two processed chroma rows
//   are averaged (rounding up), so that a frame the effect leaves alone comes back byte for byte.
// - 4:1:1: each chroma sample serves the two pixel pairs it covers; on the way out the two
//   processed samples are averaged, as for 4:2:0 rows.
// - mono: the chroma of every pair is 128 (grey, which the effect keeps), dropped on the way out.
// - 4:4:4: every pixel becomes a pixel pair of its own (its luma twice, its U and V), so the effect
//   sees a frame twice as wide and each pixel keeps its own chroma; on the way out the pair gives
//   the pixel back.
//
// The unit does no I/O and throws nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fx::host {

struct PictureLayout;

enum class Chroma { k420, k422, k444, k411, kMono };

// The value of a YUV4MPEG2 C tag ("420jpeg", "422", ...), or nullopt when the stream has none
// (which means 4:2:0). On failure returns nullopt and sets `*error` to a message that names the
// layout and how to convert it; `*error` stays empty on success.
std::optional<Chroma> ParseChromaTag(const std::optional<std::string>& tag, std::string* error);

// "4:2:0", "4:2:2", "4:4:4", "4:1:1", "mono".
const char* ChromaName(Chroma chroma);

// Bytes of one planar frame of a `width` x `height` picture.
uint64_t PlanarFrameBytes(Chroma chroma, uint32_t width, uint32_t height);

// Pixels per row of the packed YUY2 frame that carries a picture `width` pixels wide: the width,
// or twice it for 4:4:4.
uint32_t PackedPictureWidth(Chroma chroma, uint32_t width);

// Packs one planar frame (Y, then U, then V, as in a YUV4MPEG2 frame) into the packed YUY2 frame of
// `packed` (layout.width == PackedPictureWidth(chroma, width), layout.height == the picture's).
// An odd packed width repeats the last pixel into the padding pixel; the bytes after the packed
// pixels of each row are set to 0.
void PackPlanarFrame(Chroma chroma, uint32_t width, const uint8_t* planar, const PictureLayout& packed,
                     uint8_t* out);

// The reverse: the planar frame of the picture out of a packed YUY2 frame; padding is dropped.
void UnpackPlanarFrame(Chroma chroma, uint32_t width, const uint8_t* packed, const PictureLayout& layout,
                       uint8_t* planar);

}  // namespace fx::host
