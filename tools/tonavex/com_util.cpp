/*
 * Turns result codes into readable text and implements the reference-counted media buffer passed
 * to the effect. The buffer's storage is sized once at creation, and SetLength moves only the
 * valid length within it. A pointer from GetBufferAndLength therefore stays usable until the last
 * reference is released.
 */
#include "com_util.h"

#include <cstdio>

namespace fx::host {

std::string HresultText(HRESULT hr) {
  struct Name {
    HRESULT code;
    const char* name;
  };
  static const Name kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {DMO_E_INVALIDSTREAMINDEX, "DMO_E_INVALIDSTREAMINDEX"},
      {DMO_E_INVALIDTYPE, "DMO_E_INVALIDTYPE"},
      {DMO_E_TYPE_NOT_SET, "DMO_E_TYPE_NOT_SET"},
      {DMO_E_NOTACCEPTING, "DMO_E_NOTACCEPTING"},
      {DMO_E_TYPE_NOT_ACCEPTED, "DMO_E_TYPE_NOT_ACCEPTED"},
      {DMO_E_NO_MORE_ITEMS, "DMO_E_NO_MORE_ITEMS"},
  };
  char value[16];
  // The cast gives %X the unsigned value it expects; ten characters and the terminator fit in 16.
  // E_FAIL yields "E_FAIL (0x80004005)".
  std::snprintf(value, sizeof value, "0x%08X", static_cast<unsigned>(hr));
  for (const Name& n : kNames) {
    if (n.code == hr) return std::string(n.name) + " (" + value + ")";
  }
  return std::string("HRESULT ") + value;
}

HostBuffer* HostBuffer::Create(uint32_t capacity) { return new HostBuffer(capacity); }

HRESULT STDMETHODCALLTYPE HostBuffer::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaBuffer) {
    *ppv = static_cast<IMediaBuffer*>(this);
    // The caller receives its own reference and must balance it with Release.
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE HostBuffer::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE HostBuffer::Release() {
  // The count is kept in a local because refs_ no longer exists after the delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE HostBuffer::SetLength(DWORD cbLength) {
  // A length equal to the capacity is accepted; a larger one leaves the old length unchanged.
  if (cbLength > bytes_.size()) return E_INVALIDARG;
  length_ = cbLength;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE HostBuffer::GetMaxLength(DWORD* pcbMaxLength) {
  if (pcbMaxLength == nullptr) return E_POINTER;
  *pcbMaxLength = static_cast<DWORD>(bytes_.size());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE HostBuffer::GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) {
  // Either out-parameter may be null to skip it, but not both.
  if (ppBuffer == nullptr && pcbLength == nullptr) return E_POINTER;
  if (ppBuffer != nullptr) *ppBuffer = bytes_.data();
  if (pcbLength != nullptr) *pcbLength = length_;
  return S_OK;
}

}  // namespace fx::host
