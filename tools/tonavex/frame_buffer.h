// The host's media buffer, whose memory starts on a page boundary (see aligned_memory.h).
#pragma once

#include <atomic>
#include <cstring>
#include <new>

#include "aligned_memory.h"
#include "tonavex/com_base.h"

namespace fx::host {

// The host's IMediaBuffer: `capacity` bytes on a page boundary, set to 0 when made, and a valid
// length; references are counted atomically and the last Release destroys it.
class FrameBuffer final : public IMediaBuffer {
 public:
  // A new buffer with length 0, holding one reference for the caller.
  static HRESULT Create(DWORD capacity, FrameBuffer** ppBuffer) noexcept {
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    const std::size_t bytes = capacity == 0 ? 1 : capacity;
    auto* data = static_cast<BYTE*>(::operator new(bytes, std::align_val_t{kFrameAlignment}, std::nothrow));
    if (data == nullptr) return E_OUTOFMEMORY;
    std::memset(data, 0, bytes);
    auto* buffer = new (std::nothrow) FrameBuffer(data, capacity);
    if (buffer == nullptr) {
      ::operator delete(data, std::align_val_t{kFrameAlignment});
      return E_OUTOFMEMORY;
    }
    *ppBuffer = buffer;
    return S_OK;
  }

  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMediaBuffer)) {
      *ppv = static_cast<IMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return refs_.fetch_add(1) + 1; }

  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE SetLength(DWORD cbLength) noexcept override {
    if (cbLength > capacity_) return E_INVALIDARG;
    length_ = cbLength;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) noexcept override {
    if (pcbMaxLength == nullptr) return E_POINTER;
    *pcbMaxLength = capacity_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) noexcept override {
    if (ppBuffer == nullptr && pcbLength == nullptr) return E_POINTER;
    if (ppBuffer != nullptr) *ppBuffer = data_;
    if (pcbLength != nullptr) *pcbLength = length_;
    return S_OK;
  }

  BYTE* Data() const noexcept { return data_; }
  DWORD Length() const noexcept { return length_; }
  DWORD Capacity() const noexcept { return capacity_; }
  // True when the caller's reference is the only one, so the memory may be refilled.
  bool SoleOwner() const noexcept { return refs_.load() == 1; }

 private:
  FrameBuffer(BYTE* data, DWORD capacity) noexcept : data_(data), capacity_(capacity) {}
  ~FrameBuffer() { ::operator delete(data_, std::align_val_t{kFrameAlignment}); }

  std::atomic<ULONG> refs_{1};
  BYTE* data_;
  DWORD capacity_;
  DWORD length_ = 0;
};

}  // namespace fx::host
