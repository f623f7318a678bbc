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

// A VIDEOINFOHEADER for packed YUY2 of kWidth by kHeight, laid out by offset.
void MakeVideoInfo(BYTE (&block)[88]) {
  std::memset(block, 0, sizeof(block));
  BYTE* bmi = block + 48;
  Put32(bmi + 0, 40);
  Put32(bmi + 4, static_cast<uint32_t>(kWidth));
  Put32(bmi + 8, static_cast<uint32_t>(kHeight));
  Put16(bmi + 12, 1);
  Put16(bmi + 14, 16);
  Put32(bmi + 16, 0x32595559);  // 'YUY2'
  Put32(bmi + 20, kFrameBytes);
}

void MakeFrame(std::vector<BYTE>& frame) {
  frame.resize(kFrameBytes);
  for (uint32_t i = 0; i < kFrameBytes; ++i) frame[i] = static_cast<BYTE>(i * 37u + (i / (kWidth * 2)) * 11u);
}

bool Ok(HRESULT hr, const char* step, int row) {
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
        if (streamed && (length == 0 || buffer.rtTimestamp != 400000 || buffer.rtTimelength != 333667)) {
          std::fprintf(stderr, "row %d: ProcessOutput gave %lu bytes, times %lld/%lld\n", row,
                       static_cast<unsigned long>(length), static_cast<long long>(buffer.rtTimestamp),
                       static_cast<long long>(buffer.rtTimelength));
          streamed = false;
        }
        result.insert(result.end(), piece.begin(), piece.begin() + length);
      }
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

}  // namespace fx::wine
