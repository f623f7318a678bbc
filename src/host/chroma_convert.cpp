/*
 * Converts 8-bit YUV pictures to packed Y0 U Y1 V rows and back. Whole frames and bands both go
 * through PackRows and UnpackRows, which choose a path by format: reorder packed bytes, double
 * 4:4:4 pixels, or join luma with chroma that ReadChroma supplies and that ChromaTarget and
 * WriteChroma put back. The pair loops underneath come from a table built once on first use; apart
 * from that choice the functions keep no state between calls. Bands of one picture can therefore
 * be converted side by side, as long as they start at multiples of RowBandStep.
 */
#include "host/chroma_convert.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fx::host {
namespace {

// Appended to each error message of ParseChromaTag, so a refused stream also tells the user which
// conversion gets it accepted.
constexpr char kConvertHint[] =
    "tonavex takes 8-bit 4:2:0, 4:2:2, 4:4:4, 4:1:1 or mono: convert with ffmpeg -pix_fmt yuv420p (or yuv422p, "
    "yuv444p, gray), or in GStreamer with videoconvert ! video/x-raw,format=I420 (or Y42B, Y444) ! y4menc";

// True only if there is at least one character from `from` on and all of them are digits. The
// empty tail counts as false, so "420p" with nothing after it is not taken for a bit depth, while
// "420p10" is.
bool EndsWithDigits(const std::string& text, size_t from) {
  if (from >= text.size()) return false;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A printable excerpt of a tag value for a message.
std::string Shown(const std::string& text) {
  // The tag comes from the stream, so it is cut to 24 bytes and bytes outside printable ASCII
  // become '?'. Bytes from 0x80 up fail the test whether char is signed or not.
  std::string out;
  for (char ch : text.substr(0, 24)) out += (ch >= 0x20 && ch < 0x7F) ? ch : '?';
  return text.size() > 24 ? out + "..." : out;
}

// Half of n, rounded up: 5 gives 3, 4 gives 2. Adding the low bit after the division, instead of
// computing (n + 1) / 2, keeps the largest uint32_t from wrapping to 0.
uint32_t Half(uint32_t n) { return n / 2 + (n & 1u); }

}  // namespace

// The portable rows: byte by byte, which the compiler may vectorise itself.
void PackPairs_C(const uint8_t* __restrict ys, const uint8_t* __restrict us, const uint8_t* __restrict vs,
                 uint32_t pairs, uint8_t* __restrict d) {
  // One pair is two luma samples sharing one U and one V: luma 10 20 with U 100 and V 200 becomes
  // 10 100 20 200. The __restrict parameters require that the output overlaps none of the inputs.
  for (uint32_t k = 0; k < pairs; ++k) {
    d[4 * k + 0] = ys[2 * k];
    d[4 * k + 1] = us[k];
    d[4 * k + 2] = ys[2 * k + 1];
    d[4 * k + 3] = vs[k];
  }
}

void UnpackPairs_C(const uint8_t* __restrict s, uint32_t pairs, uint8_t* __restrict ys, uint8_t* __restrict us,
                   uint8_t* __restrict vs) {
  // The exact inverse of PackPairs_C, so packing and then unpacking gives every sample back. The
  // outputs must overlap neither each other nor the packed row.
  for (uint32_t k = 0; k < pairs; ++k) {
    ys[2 * k] = s[4 * k + 0];
    us[k] = s[4 * k + 1];
    ys[2 * k + 1] = s[4 * k + 2];
    vs[k] = s[4 * k + 3];
  }
}

namespace {

#if defined(__SSE2__)
// SSE2 (the x86-64 baseline): 8 pairs a step when packing, 16 when unpacking; the rest through the
// portable rows.
void PackPairs_SSE2(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, uint32_t pairs, uint8_t* d) {
  uint32_t h = 0;
  // A step takes 16 luma, 8 U and 8 V bytes and writes 32. With 21 pairs it runs for h = 0 and 8
  // and leaves 5 pairs to the portable loop.
  for (; h + 8 <= pairs; h += 8) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + 2 * h));
    // Chroma is loaded 8 bytes at a time, just what the step consumes, so the load does not run
    // past the end of a chroma row. Interleaving gives U0 V0 U1 V1 and so on; interleaving luma
    // with that gives Y0 U0 Y1 V0.
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(us + h)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vs + h)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * h), _mm_unpacklo_epi8(y, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * h + 16), _mm_unpackhi_epi8(y, uv));
  }
  // Luma advances two bytes a pair, each chroma one and the packed row four, hence the different
  // offsets. With no pairs left the call does nothing.
  PackPairs_C(ys + 2 * h, us + h, vs + h, pairs - h, d + 4 * h);
}

void UnpackPairs_SSE2(const uint8_t* s, uint32_t pairs, uint8_t* ys, uint8_t* us, uint8_t* vs) {
  // Keeps the low byte of each 16-bit word. The pack instruction below saturates, so words must
  // already be within 0 to 255 for the bytes to pass unchanged; this mask and the shifts by 8 both
  // ensure that.
  const __m128i low = _mm_set1_epi16(0x00FF);
  uint32_t h = 0;
  // A step reads 64 packed bytes and writes 32 luma and 16 of each chroma, filling whole
  // registers. Loads and stores are the unaligned kind, so rows may start at any address.
  for (; h + 16 <= pairs; h += 16) {
    __m128i v[4];
    for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * h + 16 * i));
    // Even bytes are luma, odd bytes chroma (U V U V ...); chroma splits the same way once more.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + 2 * h),
                     _mm_packus_epi16(_mm_and_si128(v[0], low), _mm_and_si128(v[1], low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + 2 * h + 16),
                     _mm_packus_epi16(_mm_and_si128(v[2], low), _mm_and_si128(v[3], low)));
    // After the shift c01 holds U and V alternately for the first 8 pairs and c23 for the next 8.
    // The low bytes of their words are then U and the high bytes V.
    const __m128i c01 = _mm_packus_epi16(_mm_srli_epi16(v[0], 8), _mm_srli_epi16(v[1], 8));
    const __m128i c23 = _mm_packus_epi16(_mm_srli_epi16(v[2], 8), _mm_srli_epi16(v[3], 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(us + h),
                     _mm_packus_epi16(_mm_and_si128(c01, low), _mm_and_si128(c23, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vs + h),
                     _mm_packus_epi16(_mm_srli_epi16(c01, 8), _mm_srli_epi16(c23, 8)));
  }
  UnpackPairs_C(s + 4 * h, pairs - h, ys + 2 * h, us + h, vs + h);
}
#endif

// The rows PackRow422 and UnpackRow422 use: the last of the variants.
const PairRowVariant& BestPairRows() {
  // Looked up once; the language makes the initialisation of a local static safe when several
  // threads arrive first together. The table always has the portable entry, so count - 1 is a
  // valid index.
  static const PairRowVariant& best = [] () -> const PairRowVariant& {
    int count = 0;
    const PairRowVariant* rows = PairRowVariants(&count);
    return rows[count - 1];
  }();
  return best;
}

// 4:4:4 pixels in blocks of fixed length, which the compiler turns into vector code; the rest of a
// row goes pixel by pixel.
constexpr uint32_t kPixelBlock = 16;

void Pack444Block(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
                  uint8_t* __restrict d) {
  // A pixel with Y 50, U 100, V 150 becomes 50 100 50 150: a pair whose two lumas are equal, so
  // the pixel shares its chroma with no neighbour.
  for (uint32_t k = 0; k < kPixelBlock; ++k) {
    d[4 * k + 0] = y[k];
    d[4 * k + 1] = u[k];
    d[4 * k + 2] = y[k];
    d[4 * k + 3] = v[k];
  }
}

void Unpack444Block(const uint8_t* __restrict s, uint8_t* __restrict y, uint8_t* __restrict u,
                    uint8_t* __restrict v) {
  // Takes the luma from the first half of the pair and ignores byte 4k + 2, the duplicate.
  // Whatever was done to the second luma is therefore dropped, not averaged in.
  for (uint32_t k = 0; k < kPixelBlock; ++k) {
    y[k] = s[4 * k];
    u[k] = s[4 * k + 1];
    v[k] = s[4 * k + 3];
  }
}

void Pack444Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint8_t* dst) {
  uint32_t x = 0;
  // A width of 35 takes two blocks of 16 and then three single pixels. The comparison adds to x
  // instead of subtracting from width, so a width below 16 cannot wrap.
  for (; x + kPixelBlock <= width; x += kPixelBlock) Pack444Block(y + x, u + x, v + x, dst + 4 * x);
  for (; x < width; ++x) {
    dst[4 * x + 0] = y[x];
    dst[4 * x + 1] = u[x];
    dst[4 * x + 2] = y[x];
    dst[4 * x + 3] = v[x];
  }
}

void Unpack444Row(const uint8_t* src, uint32_t width, uint8_t* y, uint8_t* u, uint8_t* v) {
  uint32_t x = 0;
  for (; x + kPixelBlock <= width; x += kPixelBlock) Unpack444Block(src + 4 * x, y + x, u + x, v + x);
  // The remaining pixels follow the same rule as Unpack444Block, so a pixel's result does not
  // depend on where the block boundary falls.
  for (; x < width; ++x) {
    y[x] = src[4 * x];
    u[x] = src[4 * x + 1];
    v[x] = src[4 * x + 3];
  }
}

// a = (a + b + 1) / 2, element by element.
void AverageInto(uint8_t* __restrict a, const uint8_t* __restrict b, uint32_t n) {
  // Both loops round halves up, so the result is the same with and without SSE2. Equal inputs
  // return themselves, which is what brings untouched 4:2:0 chroma back exactly.
  uint32_t k = 0;
#if defined(__SSE2__)
  // pavgb: (a + b + 1) >> 1 on 16 bytes.
  for (; k + 16 <= n; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + k), _mm_avg_epu8(x, y));
  }
#endif
  // The sum is formed in int, so 255 + 255 + 1 = 511 does not overflow and shifts down to 255.
  for (; k < n; ++k) a[k] = static_cast<uint8_t>((a[k] + b[k] + 1) >> 1);
}

// Packed 4:2:2 rows of another byte order, both ways: U Y0 V Y1 is Y0 U Y1 V with the bytes of
// every 16-bit word swapped, Y0 V Y1 U has the two chroma bytes of every pair swapped. `bytes` is
// a multiple of 4.
void CopyPackedRow(const uint8_t* __restrict src, uint32_t bytes, PixelFormat format, uint8_t* __restrict dst) {
  // Each reordering is its own inverse, so one function serves both directions. Source and
  // destination must not overlap: the swaps write a byte before reading its partner, and memcpy
  // has the same requirement.
  switch (format) {
    case PixelFormat::kUyvy:
      for (uint32_t i = 0; i < bytes; i += 2) {
        dst[i] = src[i + 1];
        dst[i + 1] = src[i];
      }
      return;
    case PixelFormat::kYvyu:
      for (uint32_t i = 0; i < bytes; i += 4) {
        dst[i] = src[i];
        dst[i + 1] = src[i + 3];
        dst[i + 2] = src[i + 2];
        dst[i + 3] = src[i + 1];
      }
      return;
    default:
      std::memcpy(dst, src, bytes);
      return;
  }
}

bool IsFourTwoZero(PixelFormat format) {
  return format == PixelFormat::kI420 || format == PixelFormat::kYv12 || format == PixelFormat::kNv12 ||
         format == PixelFormat::kNv21;
}

// The chroma row that serves each row of the picture.
uint32_t ChromaRowOf(const PictureMemory& p, uint32_t row) {
  // Formats without vertical subsampling have one chroma row per picture row. The height passed on
  // below matters only for the limit at the last chroma row of a picture by fields.
  if (!IsFourTwoZero(p.format)) return row;
  return fx::host::ChromaRowOf(p.fields ? Chroma::k420Fields : Chroma::k420, row, p.height);
}

// The chroma samples of chroma row `c` of a picture in 4:2:2 width (one U and one V per pixel
// pair), read in place or through `scratch` (2 × pairs bytes).
void ReadChroma(const PictureMemory& p, uint32_t c, uint8_t* scratch, const uint8_t** u, const uint8_t** v) {
  // Pointers returned into `scratch` last only until the next call with the same buffer, so the
  // caller has to pack the row before reading another.
  const uint32_t pairs = Half(p.width);
  switch (p.format) {
    case PixelFormat::kYv12:
      *u = p.plane[2] + size_t{c} * p.stride[2];
      *v = p.plane[1] + size_t{c} * p.stride[1];
      return;
    case PixelFormat::kNv12:
    case PixelFormat::kNv21: {
      const uint8_t* uv = p.plane[1] + size_t{c} * p.stride[1];
      // Offset of U within each interleaved pair: 0 for NV12, 1 for NV21. V sits at 1 - first, so
      // one loop handles both orders.
      const uint32_t first = p.format == PixelFormat::kNv12 ? 0 : 1;
      for (uint32_t i = 0; i < pairs; ++i) {
        scratch[i] = uv[2 * i + first];
        scratch[pairs + i] = uv[2 * i + 1 - first];
      }
      *u = scratch;
      *v = scratch + pairs;
      return;
    }
    case PixelFormat::kY41b: {
      // Each chroma sample serves the two pixel pairs it covers.
      const uint8_t* su = p.plane[1] + size_t{c} * p.stride[1];
      const uint8_t* sv = p.plane[2] + size_t{c} * p.stride[2];
      // Seven pixels make 4 pairs, which read chroma samples 0 0 1 1; five pixels make 3 pairs,
      // which read 0 0 1.
      for (uint32_t i = 0; i < pairs; ++i) {
        scratch[i] = su[i / 2];
        scratch[pairs + i] = sv[i / 2];
      }
      *u = scratch;
      *v = scratch + pairs;
      return;
    }
    case PixelFormat::kGray8:
      // Grey, which the effect keeps; filled once by the caller.
      *u = scratch;
      *v = scratch;
      return;
    default:
      *u = p.plane[1] + size_t{c} * p.stride[1];
      *v = p.plane[2] + size_t{c} * p.stride[2];
      return;
  }
}

// Where the chroma of chroma row `c` goes on the way out: the planes themselves, or `scratch`
// (2 × pairs bytes), which WriteChroma then stores.
void ChromaTarget(const PictureMemory& p, uint32_t c, uint8_t* scratch, uint8_t** u, uint8_t** v) {
  // Must be paired with WriteChroma on the same row and scratch. Planes that already hold one
  // sample per pair are written directly, which spares a copy; the other formats are unpacked to
  // scratch, U first and V right after its `pairs` bytes.
  switch (p.format) {
    case PixelFormat::kI420:
    case PixelFormat::kY42b:
      *u = p.plane[1] + size_t{c} * p.stride[1];
      *v = p.plane[2] + size_t{c} * p.stride[2];
      return;
    case PixelFormat::kYv12:
      *u = p.plane[2] + size_t{c} * p.stride[2];
      *v = p.plane[1] + size_t{c} * p.stride[1];
      return;
    default:
      *u = scratch;
      *v = scratch + Half(p.width);
      return;
  }
}

void WriteChroma(const PictureMemory& p, uint32_t c, const uint8_t* scratch) {
  const uint32_t pairs = Half(p.width);
  switch (p.format) {
    case PixelFormat::kNv12:
    case PixelFormat::kNv21: {
      uint8_t* uv = p.plane[1] + size_t{c} * p.stride[1];
      const uint32_t first = p.format == PixelFormat::kNv12 ? 0 : 1;
      // Puts the samples back at the offsets ReadChroma took them from, so an unchanged row
      // returns the same bytes.
      for (uint32_t i = 0; i < pairs; ++i) {
        uv[2 * i + first] = scratch[i];
        uv[2 * i + 1 - first] = scratch[pairs + i];
      }
      return;
    }
    case PixelFormat::kY41b: {
      // The two processed pairs of a chroma sample are averaged; the last alone for an odd count.
      uint8_t* u = p.plane[1] + size_t{c} * p.stride[1];
      uint8_t* v = p.plane[2] + size_t{c} * p.stride[2];
      for (uint32_t j = 0; j < Half(pairs); ++j) {
        // With 3 pairs, j = 1 would need pair 3, which does not exist, so b falls back to 2 and
        // the sample is averaged with itself, which leaves it as it is.
        const uint32_t b = 2 * j + 1 < pairs ? 2 * j + 1 : 2 * j;
        u[j] = static_cast<uint8_t>((scratch[2 * j] + scratch[b] + 1) >> 1);
        v[j] = static_cast<uint8_t>((scratch[pairs + 2 * j] + scratch[pairs + b] + 1) >> 1);
      }
      return;
    }
    default:
      return;  // written in place, or dropped (mono)
  }
}

// Contiguous planes of a YUV4MPEG2 frame as a picture in memory.
PictureMemory PlanarFrame(Chroma chroma, uint32_t width, uint32_t height, const uint8_t* planar) {
  PictureMemory p;
  p.format = FormatOfChroma(chroma);
  // FormatOfChroma gives I420 for both 4:2:0 layouts, so the flag is what carries the field
  // arrangement on to ChromaRowOf.
  p.fields = chroma == Chroma::k420Fields;
  p.width = width;
  p.height = height;
  auto* base = const_cast<uint8_t*>(planar);  // packing only reads
  const size_t luma = size_t{width} * height;
  // Chroma sizes round up at each halving. A width of 7 gives 4 samples for 4:2:2 and 4:2:0 and 2
  // for 4:1:1; only the 4:2:0 layouts also halve the rows.
  uint32_t chromaWidth = Half(width);
  uint32_t chromaHeight = height;
  if (chroma == Chroma::k420 || chroma == Chroma::k420Fields) chromaHeight = Half(height);
  if (chroma == Chroma::k411) chromaWidth = Half(Half(width));
  if (chroma == Chroma::k444) chromaWidth = width;
  const size_t plane = size_t{chromaWidth} * chromaHeight;
  p.plane[0] = base;
  p.stride[0] = width;
  // Mono keeps null chroma planes and zero strides. ReadChroma and WriteChroma never touch them
  // for that format.
  if (chroma != Chroma::kMono) {
    p.plane[1] = base + luma;
    p.plane[2] = base + luma + plane;
    p.stride[1] = p.stride[2] = chromaWidth;
  }
  return p;
}

}  // namespace

std::optional<Chroma> ParseChromaTag(const std::optional<std::string>& tag, std::string* error) {
  // Cleared first, because nullopt alone is not the caller's only signal: a non-empty message
  // marks the failure.
  error->clear();
  if (!tag) return Chroma::k420;  // a stream without a C tag is 4:2:0 (420jpeg)
  const std::string& c = *tag;
  if (c == "420jpeg" || c == "420mpeg2" || c == "420paldv" || c == "420") return Chroma::k420;
  if (c == "422") return Chroma::k422;
  if (c == "444") return Chroma::k444;
  if (c == "411") return Chroma::k411;
  if (c == "mono") return Chroma::kMono;
  std::string what;
  // Tested before the bit depth, so that a tag naming an alpha plane gets the message about alpha
  // whatever else it contains.
  if (c.find("alpha") != std::string::npos) {
    what = "has an alpha plane (C" + Shown(c) + "), which the effect cannot carry";
  } else if ((c.size() > 4 && (c.compare(0, 4, "420p") == 0 || c.compare(0, 4, "422p") == 0 ||
                                c.compare(0, 4, "444p") == 0) && EndsWithDigits(c, 4)) ||
             (c.compare(0, 4, "mono") == 0 && EndsWithDigits(c, 4))) {
    what = "has more than 8 bits a sample (C" + Shown(c) + ")";
  } else {
    what = "has chroma layout C" + Shown(c) + ", which tonavex does not convert";
  }
  *error = "the YUV4MPEG2 stream " + what + "; " + kConvertHint;
  return std::nullopt;
}

uint32_t ChromaRowOf(Chroma chroma, uint32_t row, uint32_t height) {
  if (chroma == Chroma::k420) return row / 2;
  if (chroma != Chroma::k420Fields) return row;
  // Each group of four rows uses two chroma rows, alternating by field: rows 4, 5, 6, 7 use 2, 3,
  // 2, 3. The limit matters for heights such as 6, which has 3 chroma rows: row 5 would ask for
  // row 3 and gets row 2. The height must not be 0, or the subtraction wraps.
  return std::min(2 * (row / 4) + row % 2, Half(height) - 1);
}

const char* ChromaName(Chroma chroma) {
  switch (chroma) {
    case Chroma::k420:
      return "4:2:0";
    case Chroma::k420Fields:
      return "4:2:0 interlaced";
    case Chroma::k422:
      return "4:2:2";
    case Chroma::k444:
      return "4:4:4";
    case Chroma::k411:
      return "4:1:1";
    case Chroma::kMono:
      return "mono";
  }
  return "?";
}

uint64_t PlanarFrameBytes(Chroma chroma, uint32_t width, uint32_t height) {
  // Widened before multiplying, so large pictures do not wrap at 32 bits. A 5 x 3 picture in 4:2:0
  // has 15 luma bytes and two chroma planes of 3 x 2, 27 in all.
  const uint64_t luma = uint64_t{width} * height;
  switch (chroma) {
    case Chroma::k420:
    case Chroma::k420Fields:
      return luma + 2 * uint64_t{Half(width)} * Half(height);
    case Chroma::k422:
      return luma + 2 * uint64_t{Half(width)} * height;
    case Chroma::k444:
      return 3 * luma;
    case Chroma::k411:
      return luma + 2 * uint64_t{Half(Half(width))} * height;
    case Chroma::kMono:
      return luma;
  }
  return luma;
}

uint32_t PackedPictureWidth(Chroma chroma, uint32_t width) { return chroma == Chroma::k444 ? 2 * width : width; }

void PackRow422(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint8_t* dst) {
  const uint32_t chromaWidth = Half(width);
  // Only whole pairs go to the fast loop. A width of 5 sends 2 pairs there and finishes the third
  // by hand, because the loop would read a sixth luma sample that the row does not have.
  const uint32_t i = width / 2;
  BestPairRows().pack(y, u, v, i, dst);
  if (i < chromaWidth) {
    // An odd width: the last luma sample is repeated into the padding pixel.
    dst[4 * i + 0] = y[width - 1];
    dst[4 * i + 1] = u[i];
    dst[4 * i + 2] = y[width - 1];
    dst[4 * i + 3] = v[i];
  }
}

void UnpackRow422(const uint8_t* src, uint32_t width, uint8_t* y, uint8_t* u, uint8_t* v) {
  const uint32_t chromaWidth = Half(width);
  // As in PackRow422, the last half pair is handled apart: the fast loop would write one luma byte
  // more than an odd row holds.
  const uint32_t i = width / 2;
  BestPairRows().unpack(src, i, y, u, v);
  if (i < chromaWidth) {
    // An odd width: the padding pixel's luma is dropped.
    y[2 * i] = src[4 * i + 0];
    u[i] = src[4 * i + 1];
    v[i] = src[4 * i + 3];
  }
}

const PairRowVariant* PairRowVariants(int* count) {
  // Built by the first caller and kept for the life of the program, so the returned pointer stays
  // valid. Order matters: BestPairRows takes the last entry, so a faster variant has to be added
  // after the slower ones, and the array has to have room for it.
  static const struct Table {
    PairRowVariant rows[3];
    int count;
  } table = [] {
    Table t{};
    t.rows[t.count++] = {"c", PackPairs_C, UnpackPairs_C};
#if defined(__SSE2__)
    t.rows[t.count++] = {"sse2", PackPairs_SSE2, UnpackPairs_SSE2};
#endif
#if defined(FX_HOST_AVX2_PAIRS)
    // Fills in the processor data that the next line queries. The check is made at run time
    // because a build containing the AVX2 rows may run on a processor without them.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) t.rows[t.count++] = {"avx2", PackPairs_AVX2, UnpackPairs_AVX2};
#endif
    return t;
  }();
  *count = table.count;
  return table.rows;
}

uint64_t Planar422Bytes(const PictureLayout& layout) {
  // Computed in 64 bits from the start, so neither adding 1 nor the product wraps at 32 bits.
  const uint64_t chromaWidth = (uint64_t{layout.width} + 1) / 2;
  return (uint64_t{layout.width} + 2 * chromaWidth) * layout.height;
}

void PackPlanar422(const uint8_t* y, const uint8_t* u, const uint8_t* v, const PictureLayout& layout,
                   uint8_t* packed) {
  const uint32_t w = layout.width;
  const uint32_t chromaWidth = Half(w);
  // The stride must be at least this many bytes. The memset length is an unsigned difference, so a
  // shorter stride would wrap to a huge count.
  const uint32_t rowBytes = 2 * layout.PackedWidth();
  for (uint32_t r = 0; r < layout.height; ++r) {
    uint8_t* dst = packed + size_t{r} * layout.stride;
    PackRow422(y + size_t{r} * w, u + size_t{r} * chromaWidth, v + size_t{r} * chromaWidth, w, dst);
    std::memset(dst + rowBytes, 0, layout.stride - rowBytes);
  }
}

void UnpackPlanar422(const uint8_t* packed, const PictureLayout& layout, uint8_t* y, uint8_t* u, uint8_t* v) {
  const uint32_t w = layout.width;
  const uint32_t chromaWidth = Half(w);
  // The planes are contiguous, their rows following each other at the sample width, while the
  // packed rows are layout.stride bytes apart.
  for (uint32_t r = 0; r < layout.height; ++r) {
    UnpackRow422(packed + size_t{r} * layout.stride, w, y + size_t{r} * w, u + size_t{r} * chromaWidth,
                 v + size_t{r} * chromaWidth);
  }
}

// Both 4:2:0 layouts map to the same format, so the field arrangement is lost here and has to
// travel in PictureMemory::fields.
PixelFormat FormatOfChroma(Chroma chroma) {
  switch (chroma) {
    case Chroma::k420:
    case Chroma::k420Fields:
      return PixelFormat::kI420;
    case Chroma::k422:
      return PixelFormat::kY42b;
    case Chroma::k444:
      return PixelFormat::kY444;
    case Chroma::k411:
      return PixelFormat::kY41b;
    case Chroma::kMono:
      return PixelFormat::kGray8;
  }
  return PixelFormat::kY42b;
}

// The order of planes or bytes is dropped, and a 4:2:0 format always yields the progressive
// layout, since a format alone does not say whether the chroma is by fields.
Chroma ChromaOfFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::kI420:
    case PixelFormat::kYv12:
    case PixelFormat::kNv12:
    case PixelFormat::kNv21:
      return Chroma::k420;
    case PixelFormat::kY444:
      return Chroma::k444;
    case PixelFormat::kY41b:
      return Chroma::k411;
    case PixelFormat::kGray8:
      return Chroma::kMono;
    default:
      return Chroma::k422;
  }
}

uint32_t PackedPictureWidth(PixelFormat format, uint32_t width) {
  return PackedPictureWidth(ChromaOfFormat(format), width);
}

bool EffectTakesAsIs(PixelFormat format) { return format == PixelFormat::kYuy2; }

uint32_t PlaneCount(PixelFormat format) {
  switch (format) {
    case PixelFormat::kYuy2:
    case PixelFormat::kYvyu:
    case PixelFormat::kUyvy:
    case PixelFormat::kGray8:
      return 1;
    case PixelFormat::kNv12:
    case PixelFormat::kNv21:
      return 2;
    default:
      return 3;
  }
}

uint32_t PlaneRowBytes(PixelFormat format, uint32_t width, uint32_t plane) {
  // A plane the format lacks has size 0, so callers may loop over all three planes whatever the
  // format.
  if (plane >= PlaneCount(format)) return 0;
  // Five pixels are 3 pairs: 12 bytes in a packed row, 6 in an interleaved chroma row, 3 in a
  // 4:2:2 or 4:2:0 chroma row and 2 in a 4:1:1 one.
  const uint32_t pairs = Half(width);
  switch (format) {
    case PixelFormat::kYuy2:
    case PixelFormat::kYvyu:
    case PixelFormat::kUyvy:
      return 4 * pairs;
    case PixelFormat::kNv12:
    case PixelFormat::kNv21:
      return plane == 0 ? width : 2 * pairs;
    case PixelFormat::kY444:
      return width;
    case PixelFormat::kY41b:
      return plane == 0 ? width : Half(pairs);
    default:
      return plane == 0 ? width : pairs;
  }
}

uint32_t PlaneRows(PixelFormat format, uint32_t height, uint32_t plane) {
  if (plane >= PlaneCount(format)) return 0;
  return plane > 0 && IsFourTwoZero(format) ? Half(height) : height;
}

uint32_t RowBandStep(PixelFormat format, bool fields) {
  if (!IsFourTwoZero(format)) return 1;
  // By fields, rows 0 and 2 share chroma row 0 and rows 1 and 3 share row 1. A band cut at row 2
  // would split both couples, and two bands would then store the same chroma row, each from only
  // one of its packed rows.
  return fields ? 4 : 2;
}

void PackRows(const PictureMemory& p, const PictureLayout& layout, uint8_t* packed, uint32_t first, uint32_t count) {
  const uint32_t w = p.width;
  const uint32_t end = first + count;
  // The row numbers address the picture and the packed frame alike. Bands touch separate packed
  // rows, and any scratch is local to the call.
  switch (p.format) {
    case PixelFormat::kYuy2:
    case PixelFormat::kYvyu:
    case PixelFormat::kUyvy: {
      const uint32_t rowBytes = 4 * Half(w);
      for (uint32_t r = first; r < end; ++r) {
        uint8_t* dst = packed + size_t{r} * layout.stride;
        CopyPackedRow(p.plane[0] + size_t{r} * p.stride[0], rowBytes, p.format, dst);
        // An odd width: the last luma sample is repeated into the padding pixel.
        if ((w & 1u) != 0) dst[2 * w] = dst[2 * w - 2];
        std::memset(dst + rowBytes, 0, layout.stride - rowBytes);
      }
      return;
    }
    case PixelFormat::kY444: {
      // Every pixel fills a whole pair, so the packed width is even and no padding pixel is
      // needed.
      const uint32_t rowBytes = 4 * w;
      for (uint32_t r = first; r < end; ++r) {
        uint8_t* dst = packed + size_t{r} * layout.stride;
        Pack444Row(p.plane[0] + size_t{r} * p.stride[0], p.plane[1] + size_t{r} * p.stride[1],
                   p.plane[2] + size_t{r} * p.stride[2], w, dst);
        std::memset(dst + rowBytes, 0, layout.stride - rowBytes);
      }
      return;
    }
    default: {
      const uint32_t rowBytes = 4 * Half(w);
      // The fill of 128 is the chroma of mono pictures, which ReadChroma points at without
      // changing it. Other formats overwrite the buffer or do not use it.
      std::vector<uint8_t> scratch(2 * size_t{Half(w)}, 128);
      for (uint32_t r = first; r < end; ++r) {
        const uint8_t* u = nullptr;
        const uint8_t* v = nullptr;
        ReadChroma(p, ChromaRowOf(p, r), scratch.data(), &u, &v);
        uint8_t* dst = packed + size_t{r} * layout.stride;
        PackRow422(p.plane[0] + size_t{r} * p.stride[0], u, v, w, dst);
        std::memset(dst + rowBytes, 0, layout.stride - rowBytes);
      }
      return;
    }
  }
}

void UnpackRows(const uint8_t* packed, const PictureLayout& layout, const PictureMemory& p, uint32_t first,
                uint32_t count) {
  const uint32_t w = p.width;
  const uint32_t pairs = Half(w);
  const uint32_t end = first + count;
  switch (p.format) {
    case PixelFormat::kYuy2:
    case PixelFormat::kYvyu:
    case PixelFormat::kUyvy:
      for (uint32_t r = first; r < end; ++r) {
        // Copies whole pairs, so with an odd width the padding pixel is copied too; a plane row
        // must have room for 4 x pairs bytes.
        CopyPackedRow(packed + size_t{r} * layout.stride, 4 * pairs, p.format, p.plane[0] + size_t{r} * p.stride[0]);
      }
      return;
    case PixelFormat::kY444:
      for (uint32_t r = first; r < end; ++r) {
        Unpack444Row(packed + size_t{r} * layout.stride, w, p.plane[0] + size_t{r} * p.stride[0],
                     p.plane[1] + size_t{r} * p.stride[1], p.plane[2] + size_t{r} * p.stride[2]);
      }
      return;
    case PixelFormat::kI420:
    case PixelFormat::kYv12:
    case PixelFormat::kNv12:
    case PixelFormat::kNv21: {
      // The two packed rows that carried a chroma row are averaged; a chroma row that served one
      // row (the last of an odd height) is that row's. A chroma row's rows lie within 3 rows of
      // each other, both in the band: a row whose chroma row an earlier row carried is done.
      std::vector<uint8_t> scratch(4 * size_t{pairs});
      // The first half of the buffer may be the target of the first row's chroma, and this second
      // half takes the partner row's, so the two never overlap while they are averaged.
      uint8_t* second = scratch.data() + 2 * size_t{pairs};
      for (uint32_t r = first; r < end; ++r) {
        const uint32_t c = ChromaRowOf(p, r);
        bool done = false;
        // Looks back only within the band; since r is never below first, the unsigned difference
        // cannot wrap. By fields, row 2 finds that row 0 already had chroma row 0 and is skipped,
        // its luma having been written together with row 0.
        for (uint32_t back = 1; back <= 3 && back <= r - first; ++back) {
          done = done || ChromaRowOf(p, r - back) == c;
        }
        if (done) continue;
        // Finds the partner row: r + 1 in progressive 4:2:0, usually r + 2 by fields. When none is
        // found within the band and three rows, as for the last row of an odd height, the chroma
        // of r is kept alone.
        uint32_t next = r + 1;
        while (next < end && next <= r + 3 && ChromaRowOf(p, next) != c) ++next;
        uint8_t* u = nullptr;
        uint8_t* v = nullptr;
        ChromaTarget(p, c, scratch.data(), &u, &v);
        UnpackRow422(packed + size_t{r} * layout.stride, w, p.plane[0] + size_t{r} * p.stride[0], u, v);
        if (next < end && next <= r + 3) {
          UnpackRow422(packed + size_t{next} * layout.stride, w, p.plane[0] + size_t{next} * p.stride[0], second,
                       second + pairs);
          AverageInto(u, second, pairs);
          AverageInto(v, second + pairs, pairs);
        }
        // Runs after the averaging because it stores from scratch, which until then holds only the
        // first row's chroma. For I420 and YV12 it does nothing, as the averages went straight
        // into the planes.
        WriteChroma(p, c, scratch.data());
      }
      return;
    }
    default: {
      // Serves 4:2:2, 4:1:1 and mono, where each row has its own chroma row or none, so rows are
      // independent and r is also the chroma row. For mono the chroma lands in scratch and goes no
      // further.
      std::vector<uint8_t> scratch(2 * size_t{pairs});
      for (uint32_t r = first; r < end; ++r) {
        uint8_t* u = nullptr;
        uint8_t* v = nullptr;
        ChromaTarget(p, r, scratch.data(), &u, &v);
        UnpackRow422(packed + size_t{r} * layout.stride, w, p.plane[0] + size_t{r} * p.stride[0], u, v);
        WriteChroma(p, r, scratch.data());
      }
      return;
    }
  }
}

void PackPlanarFrame(Chroma chroma, uint32_t width, const uint8_t* planar, const PictureLayout& packed,
                     uint8_t* out) {
  // The height is taken from the layout, but the width is passed separately, because the layout's
  // width is twice the picture's for 4:4:4.
  PackRows(PlanarFrame(chroma, width, packed.height, planar), packed, out, 0, packed.height);
}

void UnpackPlanarFrame(Chroma chroma, uint32_t width, const uint8_t* packed, const PictureLayout& layout,
                       uint8_t* planar) {
  // PlanarFrame takes a const pointer, but `planar` is writable here, so writing through the
  // picture's planes is allowed.
  UnpackRows(packed, layout, PlanarFrame(chroma, width, layout.height, planar), 0, layout.height);
}

PictureMemory Y4mFramePicture(Chroma chroma, uint32_t width, uint32_t height, const uint8_t* planar) {
  return PlanarFrame(chroma, width, height, planar);
}

PictureMemory RowBand(const PictureMemory& picture, uint32_t first, uint32_t count) {
  // The band points into the same memory as the picture and keeps its format, strides and field
  // flag; only the height and the plane starts change.
  PictureMemory band = picture;
  band.height = count;
  for (int i = 0; i < 3; ++i) {
    // The divisor is the number of luma rows per chroma row. By fields it is also 2, since four
    // rows cover two chroma rows, so the flag is not passed: first = 8 moves chroma by 4 rows.
    const uint32_t rows = i == 0 ? first : first / RowBandStep(picture.format);
    if (band.plane[i] != nullptr) band.plane[i] += size_t{rows} * band.stride[i];
  }
  return band;
}

}  // namespace fx::host
