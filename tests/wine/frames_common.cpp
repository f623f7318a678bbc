/*
 * Drives effect objects from a class factory over fixed settings and YUY2 frames, and writes the
 * results as raw bytes, so outputs can be compared byte for byte. WriteEffectBytes makes a fresh
 * object for each row of a settings table and writes its value map, a frame processed in place and
 * the same frame streamed whole and in pieces. WriteSquareBytes keeps one object per kernel and
 * goes over every whole Intensity and Variation from -64 to 64, writing a map and one frame hash
 * per kernel. Types are set before processing, and the first failure stops either.
 */
#include "frames_common.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fx::wine {
namespace {

constexpr int32_t kWidth = 48;
constexpr int32_t kHeight = 6;
constexpr uint32_t kFrameBytes = kWidth * 2 * kHeight;
// A row is 96 bytes, so 160 holds one row and 64 bytes of the next.
constexpr uint32_t kPieceBytes = 160;  // not a whole number of rows

struct Settings {
  LONG scale;
  LONG intensity;
  LONG variation;
};

// The corners, edges and inside of the nominal square of Intensity and Variation, each with a
// Scale of its own, so that full rows, split rows and unprocessed rows all occur.
std::vector<Settings> SettingsTable() {
  const LONG intensities[] = {-64, -40, -1, 0, 1, 23, 64};
  const LONG variations[] = {-64, -17, 0, 31, 64};
  const LONG scales[] = {100, 73, 50, 1, 0, 100, 99};
  std::vector<Settings> rows;
  int n = 0;
  for (LONG intensity : intensities) {
    for (LONG variation : variations) {
      // 5 and 7 share no factor, so each Variation meets all seven scale entries once over the
      // seven intensities. For -64 the index n % 7 runs 0, 5, 3, 1, 6, 4, 2.
      rows.push_back({scales[n % 7], intensity, variation});
      ++n;
    }
  }
  return rows;
}

// A host buffer over caller memory.
class HostBuffer final : public IMediaBuffer {
 public:
  HostBuffer(BYTE* data, DWORD capacity, DWORD length) : data_(data), capacity_(capacity), length_(length) {}
  virtual ~HostBuffer() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMediaBuffer)) {
      *ppv = static_cast<IMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Never deletes, because the buffers live on the stack. The count exists so that WriteRow can
  // see whether the effect gave its reference back.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE SetLength(DWORD length) override {
    if (length > capacity_) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* capacity) override {
    if (capacity == nullptr) return E_POINTER;
    *capacity = capacity_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** data, DWORD* length) override {
    if (data != nullptr) *data = data_;
    if (length != nullptr) *length = length_;
    return S_OK;
  }
  ULONG refs() const { return refs_; }

 private:
  BYTE* data_;
  DWORD capacity_;
  DWORD length_;
  ULONG refs_ = 1;
};

void Put32(BYTE* at, uint32_t value) { std::memcpy(at, &value, 4); }
void Put16(BYTE* at, uint16_t value) { std::memcpy(at, &value, 2); }

// A VIDEOINFOHEADER for packed YUY2 of `width` by `height`, laid out by offset.
void MakeVideoInfo(BYTE (&block)[88], int32_t width = kWidth, int32_t height = kHeight) {
  std::memset(block, 0, sizeof(block));
  // VIDEOINFOHEADER has 48 bytes before its BITMAPINFOHEADER of 40, which gives the 88. Everything
  // not set here, the rectangles and the frame time among it, stays zero.
  BYTE* bmi = block + 48;
  Put32(bmi + 0, 40);
  Put32(bmi + 4, static_cast<uint32_t>(width));
  Put32(bmi + 8, static_cast<uint32_t>(height));
  Put16(bmi + 12, 1);
  Put16(bmi + 14, 16);
  Put32(bmi + 16, 0x32595559);  // 'YUY2'
  Put32(bmi + 20, static_cast<uint32_t>(width * 2 * height));
}

void MakeFrame(std::vector<BYTE>& frame) {
  frame.resize(kFrameBytes);
  // Each byte depends on its position and its row, reduced to 8 bits: byte 100 is in row 1, so
  // 3700 + 11 = 3711 is stored as 127.
  for (uint32_t i = 0; i < kFrameBytes; ++i) frame[i] = static_cast<BYTE>(i * 37u + (i / (kWidth * 2)) * 11u);
}

bool Ok(HRESULT hr, const char* step, int row) {
  // Only S_OK passes. Other success codes such as S_FALSE count as failures too.
  if (hr == S_OK) return true;
  std::fprintf(stderr, "row %d: %s returned 0x%08lx\n", row, step, static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  return false;
}

bool Write(std::FILE* out, const BYTE* data, size_t size) { return std::fwrite(data, 1, size, out) == size; }

int WriteRow(IClassFactory* factory, const Settings& s, int row, std::FILE* out) {
  ITonavex* effect = nullptr;
  if (!Ok(factory->CreateInstance(nullptr, IID_ITonavex, reinterpret_cast<void**>(&effect)), "CreateInstance", row))
    return 1;
  IMediaObject* object = nullptr;
  IMediaObjectInPlace* inPlace = nullptr;
  // Stays 1 until the last write is done, so each break leads to the releases below and reports a
  // failure.
  int status = 1;
  do {
    if (!Ok(effect->QueryInterface(IID_IMediaObject, reinterpret_cast<void**>(&object)), "QI IMediaObject", row))
      break;
    if (!Ok(effect->QueryInterface(IID_IMediaObjectInPlace, reinterpret_cast<void**>(&inPlace)), "QI in place", row))
      break;
    if (!Ok(effect->put_scale(s.scale), "put_scale", row)) break;
    if (!Ok(effect->set_property(s.intensity, s.variation), "set_property", row)) break;

    BYTE map[256];
    bool mapped = true;
    for (int v = 0; v < 256 && mapped; ++v) {
      map[v] = static_cast<BYTE>(v);
      mapped = Ok(effect->TonavexMap(&map[v]), "TonavexMap", row);
    }
    if (!mapped || !Write(out, map, sizeof(map))) break;

    BYTE format[88];
    MakeVideoInfo(format);
    DMO_MEDIA_TYPE type;
    std::memset(&type, 0, sizeof(type));
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_YUY2;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = kFrameBytes;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof(format);
    // Points at the local array, so this type must never go to MoFreeMediaType, which would free
    // it as task memory.
    type.pbFormat = format;
    if (!Ok(object->SetInputType(0, &type, 0), "SetInputType", row)) break;
    if (!Ok(object->SetOutputType(0, &type, 0), "SetOutputType", row)) break;

    std::vector<BYTE> frame;
    MakeFrame(frame);
    if (!Ok(inPlace->Process(kFrameBytes, frame.data(), 0, DMO_INPLACE_NORMAL), "Process", row)) break;
    if (!Write(out, frame.data(), frame.size())) break;

    // Whole frame, then small pieces, between buffers.
    bool streamed = true;
    for (DWORD capacity : {kFrameBytes, kPieceBytes}) {
      // Process overwrote the frame in place; refilling it gives both streamed passes the same
      // input.
      MakeFrame(frame);
      HostBuffer input(frame.data(), kFrameBytes, kFrameBytes);
      streamed = Ok(object->ProcessInput(0, &input, DMO_INPUT_DATA_BUFFERF_TIME, 400000, 333667), "ProcessInput", row);
      std::vector<BYTE> result;
      std::vector<BYTE> piece(capacity);
      while (streamed && result.size() < kFrameBytes) {
        // Bytes after the last whole row of a piece keep what the buffer held: a fixed filler.
        std::fill(piece.begin(), piece.end(), static_cast<BYTE>(0xA5));
        HostBuffer output(piece.data(), capacity, 0);
        DMO_OUTPUT_DATA_BUFFER buffer;
        std::memset(&buffer, 0, sizeof(buffer));
        buffer.pBuffer = &output;
        DWORD outputStatus = 0;
        streamed = Ok(object->ProcessOutput(0, 1, &buffer, &outputStatus), "ProcessOutput", row);
        BYTE* data = nullptr;
        DWORD length = 0;
        output.GetBufferAndLength(&data, &length);
        // A length of 0 is a failure because the result would stop growing and the loop would
        // never end. Each piece must also carry the time and duration given to ProcessInput.
        if (streamed && (length == 0 || buffer.rtTimestamp != 400000 || buffer.rtTimelength != 333667)) {
          std::fprintf(stderr, "row %d: ProcessOutput gave %lu bytes, times %lld/%lld\n", row,
                       static_cast<unsigned long>(length), static_cast<long long>(buffer.rtTimestamp),
                       static_cast<long long>(buffer.rtTimelength));
          streamed = false;
        }
        // SetLength refuses more than the capacity, which keeps this range inside `piece`. Filler
        // bytes within the length are written out too.
        result.insert(result.end(), piece.begin(), piece.begin() + length);
      }
      // The buffer object is destroyed at the end of this pass, so a reference still held by the
      // effect would dangle.
      if (streamed && input.refs() != 1) {
        std::fprintf(stderr, "row %d: the input buffer is still held\n", row);
        streamed = false;
      }
      streamed = streamed && Write(out, result.data(), result.size());
      if (!streamed) break;
    }
    if (!streamed) break;
    status = 0;
  } while (false);
  if (inPlace != nullptr) inPlace->Release();
  if (object != nullptr) object->Release();
  effect->Release();
  return status;
}

}  // namespace

int WriteEffectBytes(IClassFactory* factory, std::FILE* out) {
  const std::vector<Settings> rows = SettingsTable();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (WriteRow(factory, rows[i], static_cast<int>(i), out) != 0) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The nominal square

namespace {

constexpr int32_t kSweepWidth = 128;
constexpr int32_t kSweepHeight = 2;
constexpr uint32_t kSweepFrameBytes = kSweepWidth * 2 * kSweepHeight;

struct SweepObject {
  ITonavex* effect = nullptr;
  IMediaObjectInPlace* inPlace = nullptr;
};

void ReleaseSweepObject(SweepObject& o) {
  if (o.inPlace != nullptr) o.inPlace->Release();
  if (o.effect != nullptr) o.effect->Release();
  o = SweepObject{};
}

// One object with the kernel override `kernel`, negotiated for the sweep frame.
bool CreateSweepObject(IClassFactory* factory, const char* kernel, SetKernelFn setKernel, SweepObject& o) {
  // The override is in place only while CreateInstance runs and is cleared whether or not that
  // succeeds, so it cannot reach objects made later.
  setKernel(kernel);
  const bool created =
      Ok(factory->CreateInstance(nullptr, IID_ITonavex, reinterpret_cast<void**>(&o.effect)), "CreateInstance", -1);
  setKernel(nullptr);
  if (!created) return false;
  IMediaObject* object = nullptr;
  if (!Ok(o.effect->QueryInterface(IID_IMediaObject, reinterpret_cast<void**>(&object)), "QI IMediaObject", -1))
    return false;
  BYTE format[88];
  MakeVideoInfo(format, kSweepWidth, kSweepHeight);
  DMO_MEDIA_TYPE type;
  std::memset(&type, 0, sizeof(type));
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_YUY2;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = kSweepFrameBytes;
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = sizeof(format);
  type.pbFormat = format;
  const bool typed = Ok(object->SetInputType(0, &type, 0), "SetInputType", -1) &&
                     Ok(object->SetOutputType(0, &type, 0), "SetOutputType", -1);
  object->Release();
  return typed && Ok(o.effect->put_scale(100), "put_scale", -1) &&
         Ok(o.effect->QueryInterface(IID_IMediaObjectInPlace, reinterpret_cast<void**>(&o.inPlace)), "QI in place",
            -1);
}

uint64_t Fnv1a(const BYTE* data, size_t size) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
  return hash;
}

}  // namespace

// On success writes 129 * 129 = 16641 records, Intensity in the outer loop, each of 256 map bytes
// and 8 hash bytes per kernel. A null checkHost means no checks; otherwise a false from it ends
// the run.
int WriteSquareBytes(IClassFactory* factory, const char* const (&kernels)[kSweepKernels], SetKernelFn setKernel,
                     CheckHostFn checkHost, std::FILE* out) {
  SweepObject objects[kSweepKernels];
  int status = 0;
  for (int k = 0; k < kSweepKernels && status == 0; ++k) {
    if (!CreateSweepObject(factory, kernels[k], setKernel, objects[k])) status = 1;
    if (status == 0 && checkHost != nullptr && !checkHost("CreateInstance", 0, 0)) status = 1;
  }
  BYTE frame[kSweepFrameBytes];
  for (LONG intensity = -64; intensity <= 64 && status == 0; ++intensity) {
    for (LONG variation = -64; variation <= 64 && status == 0; ++variation) {
      BYTE record[256 + 8 * kSweepKernels];
      for (int k = 0; k < kSweepKernels && status == 0; ++k) {
        SweepObject& o = objects[k];
        // Variation through the parameter interface, Intensity through ITonavex.
        IMediaParams* params = nullptr;
        if (!Ok(o.effect->set_property(intensity, 0), "set_property", -1) ||
            !Ok(o.effect->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params)), "QI params", -1)) {
          status = 1;
          break;
        }
        // Must follow set_property, which sets Variation to 0; the other order would lose this
        // value.
        const HRESULT hr = params->SetParam(2, static_cast<MP_DATA>(variation));
        params->Release();
        if (!Ok(hr, "SetParam", -1) || (checkHost != nullptr && !checkHost("parameters", intensity, variation))) {
          status = 1;
          break;
        }
        // The map is taken from the first object only, so a record holds one map however many
        // kernels it covers.
        if (k == 0) {
          for (int v = 0; v < 256 && status == 0; ++v) {
            record[v] = static_cast<BYTE>(v);
            if (!Ok(o.effect->TonavexMap(&record[v]), "TonavexMap", -1)) status = 1;
          }
        }
        // Refilled for every kernel, because Process works in place and the hashes compare only if
        // each kernel gets the same bytes.
        for (uint32_t i = 0; i < kSweepFrameBytes; ++i) {
          // YUY2 has luma in the even bytes. The 512 bytes hold 256 of them, so i / 2 gives each
          // luma value from 0 to 255 exactly once, and the hash covers the whole range.
          frame[i] = (i & 1u) == 0 ? static_cast<BYTE>(i / 2) : static_cast<BYTE>(i * 37u + 11u);
        }
        if (status != 0 || !Ok(o.inPlace->Process(kSweepFrameBytes, frame, 0, DMO_INPLACE_NORMAL), "Process", -1) ||
            (checkHost != nullptr && !checkHost("Process", intensity, variation))) {
          status = 1;
          break;
        }
        const uint64_t hash = Fnv1a(frame, sizeof frame);
        // The hash of kernel 1 starts at byte 264. memcpy is used as `record` is a byte array with
        // no promised alignment for 64-bit stores.
        std::memcpy(record + 256 + 8 * k, &hash, 8);
      }
      if (status == 0 && !Write(out, record, sizeof record)) status = 1;
    }
  }
  // Failures set `status` and do not return, so this runs on each path; objects never created are
  // skipped by their null pointers.
  for (SweepObject& o : objects) ReleaseSweepObject(o);
  return status;
}

}  // namespace fx::wine
