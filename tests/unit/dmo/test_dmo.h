// The video DMO as the tests and the fuzz target host it: CVideoFxDmo without the COM module, its
// IUnknown answering no interface and counting nothing, Lock and GetPages doing nothing. A test
// subclass supplies the two row kernels.
#pragma once

#include <cstdint>

#include "dmo/video_fx_dmo.h"

namespace fx::dmo::test {

class TestDmoBase : public CVideoFxDmo {
 public:
  TestDmoBase(uint32_t paramCount, const char* keyPath, uint32_t merit, const effect::RowKernelChoice& kernel) noexcept
      : CVideoFxDmo(paramCount, keyPath, merit, kernel) {}
  // Through the constructor that resolves the key path, the merit and the kernel itself.
  TestDmoBase(uint32_t paramCount, const char* className) noexcept : CVideoFxDmo(paramCount, className) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) noexcept override {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
  HRESULT STDMETHODCALLTYPE Lock(LONG) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID*) noexcept override { return E_NOTIMPL; }
};

}  // namespace fx::dmo::test
