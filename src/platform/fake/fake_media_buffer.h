// FakeMediaBuffer: an IMediaBuffer for tests that counts references and calls, can fail each call
// with a given code, and places its bytes at the very end of their allocation so that an access
// past the capacity is caught by the address sanitizer. The test owns it; Release never deletes.
#pragma once

#include <cstdlib>
#include <cstring>

#include "platform/com.h"
#include "tonavex/media_buffer.h"

namespace fx::platform {

// The QueryInterface, the maximum length and the accessors are the host side's CMediaBufferView.
class FakeMediaBuffer final : public CMediaBufferView {
 public:
  explicit FakeMediaBuffer(DWORD capacity, DWORD length = 0) noexcept
      : CMediaBufferView(nullptr, capacity, length),
        block_(static_cast<BYTE*>(std::malloc(capacity == 0 ? 1 : capacity))) {
    data_ = block_ + (capacity == 0 ? 1 : 0);
    if (capacity != 0) std::memset(block_, 0, capacity);
  }
  ~FakeMediaBuffer() { std::free(block_); }
  FakeMediaBuffer(const FakeMediaBuffer&) = delete;
  FakeMediaBuffer& operator=(const FakeMediaBuffer&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    ++addRefs;
    return ++refs;
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    ++releases;
    return --refs;
  }
  // Takes any length, beyond the capacity too, as a faulty buffer may report it.
  HRESULT STDMETHODCALLTYPE SetLength(DWORD cbLength) noexcept override {
    ++setLengthCalls;
    if (FAILED(setLengthResult)) return setLengthResult;
    lastSetLength = cbLength;
    length_ = cbLength;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) noexcept override {
    if (FAILED(getMaxLengthResult)) return getMaxLengthResult;
    return CMediaBufferView::GetMaxLength(pcbMaxLength);
  }
  HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) noexcept override {
    if (FAILED(getBufferResult)) return getBufferResult;
    if (ppBuffer != nullptr) *ppBuffer = nullData ? nullptr : data_;
    if (pcbLength != nullptr) *pcbLength = length_;
    return S_OK;
  }

  void Fill(BYTE value) noexcept { std::memset(data_, value, capacity_); }

  // References beyond the test's own, and call counts.
  ULONG refs = 1;
  int addRefs = 0;
  int releases = 0;
  int setLengthCalls = 0;
  DWORD lastSetLength = 0xFFFFFFFFu;
  // Failure codes to return instead of succeeding (S_OK: succeed).
  HRESULT getBufferResult = S_OK;
  HRESULT getMaxLengthResult = S_OK;
  HRESULT setLengthResult = S_OK;
  // GetBufferAndLength reports a null data pointer while set.
  bool nullData = false;

 private:
  BYTE* block_;
};

}  // namespace fx::platform
