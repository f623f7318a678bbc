#include "platform/media_type_copy.h"

#include <cstring>

namespace fx::platform {

HRESULT CopyMediaTypeWith(ComRuntime& memory, DMO_MEDIA_TYPE* dest, const DMO_MEDIA_TYPE* src) noexcept {
  if (dest == nullptr || src == nullptr) return E_POINTER;
  const bool hasBlock = src->cbFormat != 0 && src->pbFormat != nullptr;
  BYTE* block = nullptr;
  if (hasBlock) {
    block = static_cast<BYTE*>(memory.TaskAlloc(src->cbFormat));
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memcpy(block, src->pbFormat, src->cbFormat);
  }
  if (dest != src) *dest = *src;
  dest->cbFormat = hasBlock ? src->cbFormat : 0;
  dest->pbFormat = block;
  if (dest->pUnk != nullptr) dest->pUnk->AddRef();
  return S_OK;
}

HRESULT FreeMediaTypeWith(ComRuntime& memory, DMO_MEDIA_TYPE* type) noexcept {
  if (type == nullptr) return E_POINTER;
  // Each field is cleared before what it held is freed, so that a Release that reaches this record
  // again finds nothing left to free.
  BYTE* block = type->pbFormat;
  type->pbFormat = nullptr;
  type->cbFormat = 0;
  if (block != nullptr) memory.TaskFree(block);
  IUnknown* unknown = type->pUnk;
  type->pUnk = nullptr;
  if (unknown != nullptr) unknown->Release();
  return S_OK;
}

}  // namespace fx::platform
