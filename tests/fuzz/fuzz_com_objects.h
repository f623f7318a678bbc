// COM objects a fuzzed host hands to the module: media buffers and a bare IUnknown. They count
// their references for real and destroy themselves on the last Release, so that a missing AddRef
// shows as a use after free and a missing Release as an object left alive at the end of the run.
// A buffer's bytes end exactly at the end of their allocation: a byte written or read past the
// capacity is outside it.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "platform/com.h"

namespace fx::fuzz {

// Objects of both kinds alive in this process.
extern int g_liveHostObjects;

class FuzzUnknown final : public IUnknown {
 public:
  FuzzUnknown() noexcept { ++g_liveHostObjects; }
  FuzzUnknown(const FuzzUnknown&) = delete;
  FuzzUnknown& operator=(const FuzzUnknown&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    Check(refs_ > 0, "IUnknown released more often than referenced");
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~FuzzUnknown() { --g_liveHostObjects; }
  ULONG refs_ = 1;
};

class FuzzMediaBuffer final : public IMediaBuffer {
 public:
  // One reference for the caller; length at most the capacity.
  FuzzMediaBuffer(DWORD capacity, DWORD length) noexcept
      : data_(new BYTE[capacity]), capacity_(capacity), length_(length <= capacity ? length : capacity) {
    ++g_liveHostObjects;
  }
  FuzzMediaBuffer(const FuzzMediaBuffer&) = delete;
  FuzzMediaBuffer& operator=(const FuzzMediaBuffer&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IMediaBuffer)) return E_NOINTERFACE;
    *ppv = static_cast<IMediaBuffer*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    Check(refs_ > 0, "media buffer released more often than referenced");
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE SetLength(DWORD cbLength) noexcept override {
    if (FAILED(setLengthResult)) return setLengthResult;
    Check(cbLength <= capacity_, "output length set beyond the buffer's capacity",
          std::to_string(cbLength) + " > " + std::to_string(capacity_));
    length_ = cbLength;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) noexcept override {
    if (pcbMaxLength == nullptr) return E_POINTER;
    if (FAILED(getMaxLengthResult)) return getMaxLengthResult;
    *pcbMaxLength = capacity_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) noexcept override {
    if (ppBuffer == nullptr && pcbLength == nullptr) return E_POINTER;
    if (FAILED(getBufferResult)) return getBufferResult;
    if (ppBuffer != nullptr) *ppBuffer = data_;
    if (pcbLength != nullptr) *pcbLength = length_;
    return S_OK;
  }

  BYTE* Data() const noexcept { return data_; }
  DWORD Capacity() const noexcept { return capacity_; }
  DWORD Length() const noexcept { return length_; }

  HRESULT getBufferResult = S_OK;
  HRESULT getMaxLengthResult = S_OK;
  HRESULT setLengthResult = S_OK;

 private:
  ~FuzzMediaBuffer() {
    delete[] data_;
    --g_liveHostObjects;
  }
  BYTE* data_;
  DWORD capacity_;
  DWORD length_;
  ULONG refs_ = 1;
};

}  // namespace fx::fuzz
