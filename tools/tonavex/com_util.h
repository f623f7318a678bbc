// Small COM helpers of the host: an owning interface pointer, HRESULT names, and a heap buffer
// object that hands frames to the effect.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tonavex/tonavex.h"

namespace fx::host {

// Owns one reference on an interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and gives the slot.
  void** PutVoid() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }

  // QueryInterface of `from` for this pointer's interface.
  template <class U>
  HRESULT QueryFrom(U* from, REFIID iid) {
    return from->QueryInterface(iid, PutVoid());
  }

 private:
  T* p_ = nullptr;
};

// "DMO_E_TYPE_NOT_ACCEPTED (0x80040205)", or the bare value for a code without a name.
std::string HresultText(HRESULT hr);

// A frame buffer the host owns: a capacity, a valid length, and a reference count. Created with a
// count of 1; deleted by the Release that brings it to 0.
class HostBuffer final : public IMediaBuffer {
 public:
  static HostBuffer* Create(uint32_t capacity);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SetLength(DWORD cbLength) override;
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override;
  HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) override;

  uint8_t* Data() { return bytes_.data(); }
  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return static_cast<uint32_t>(bytes_.size()); }
  ULONG RefCount() const { return refs_.load(); }

 private:
  explicit HostBuffer(uint32_t capacity) : bytes_(capacity) {}
  ~HostBuffer() = default;

  std::atomic<ULONG> refs_{1};
  std::vector<uint8_t> bytes_;
  uint32_t length_ = 0;
};

}  // namespace fx::host
