// Small COM helpers of the host: an owning interface pointer and HRESULT names.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace fx::host
