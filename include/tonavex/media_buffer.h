// CMediaBuffer: a plain IMediaBuffer for hosts and tests. It owns `capacity` bytes and a valid
// length, and counts its references atomically; the last Release destroys it. CMediaBufferView
// holds the methods it shares with buffers over memory a host owns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "tonavex/com_base.h"

namespace fx {

// The IMediaBuffer methods over `capacity` bytes at `data` and a valid length, written once for
// every buffer of the host side; a derived class adds the reference counting and the ownership.
class CMediaBufferView : public IMediaBuffer {
 public:
  CMediaBufferView(const CMediaBufferView&) = delete;
  CMediaBufferView& operator=(const CMediaBufferView&) = delete;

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

  // Either pointer may be null, not both.
  HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) noexcept override {
    if (ppBuffer == nullptr && pcbLength == nullptr) return E_POINTER;
    if (ppBuffer != nullptr) *ppBuffer = data_;
    if (pcbLength != nullptr) *pcbLength = length_;
    return S_OK;
  }

  BYTE* Data() const noexcept { return data_; }
  DWORD Length() const noexcept { return length_; }
  DWORD Capacity() const noexcept { return capacity_; }

 protected:
  CMediaBufferView(BYTE* data, DWORD capacity, DWORD length) noexcept
      : data_(data), capacity_(capacity), length_(length) {}
  ~CMediaBufferView() = default;

  BYTE* data_;
  DWORD capacity_;
  DWORD length_;
};

class CMediaBuffer final : public CMediaBufferView {
 public:
  // A new buffer of `capacity` bytes with length 0, holding one reference for the caller. With an
  // `alignment` (a power of two), its bytes start on a multiple of it.
  static HRESULT Create(DWORD capacity, CMediaBuffer** ppBuffer, std::size_t alignment = 0) noexcept {
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    const std::size_t bytes = capacity == 0 ? 1 : capacity;
    BYTE* data = nullptr;
    if (alignment == 0) {
      data = new (std::nothrow) BYTE[bytes]();
    } else {
      data = static_cast<BYTE*>(::operator new(bytes, std::align_val_t{alignment}, std::nothrow));
      if (data != nullptr) std::memset(data, 0, bytes);
    }
    if (data == nullptr) return E_OUTOFMEMORY;
    CMediaBuffer* buffer = new (std::nothrow) CMediaBuffer(data, capacity, alignment);
    if (buffer == nullptr) {
      Free(data, alignment);
      return E_OUTOFMEMORY;
    }
    *ppBuffer = buffer;
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return refs_.fetch_add(1) + 1; }

  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  // True when the caller's reference is the only one, so the memory may be refilled.
  bool SoleOwner() const noexcept { return refs_.load() == 1; }

 private:
  CMediaBuffer(BYTE* data, DWORD capacity, std::size_t alignment) noexcept
      : CMediaBufferView(data, capacity, 0), alignment_(alignment) {}
  ~CMediaBuffer() { Free(data_, alignment_); }

  static void Free(BYTE* data, std::size_t alignment) noexcept {
    if (alignment == 0) {
      delete[] data;
    } else {
      ::operator delete(data, std::align_val_t{alignment});
    }
  }

  std::atomic<ULONG> refs_{1};
  std::size_t alignment_;
};

}  // namespace fx
