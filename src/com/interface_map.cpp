/*
 * Answers QueryInterface by a linear search of an interface table, calling AddRef through the same
 * pointer that is handed out.
 */
#include "com/interface_map.h"

namespace fx::com {

HRESULT FxInternalQueryInterface(void* object, const FxInterfaceEntry* entries, size_t count, REFIID riid,
                                 void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IUnknown* found = nullptr;
  if (riid == IID_IUnknown) {
    // Row 0 is read without looking at `count`, so the table must not be empty.
    found = entries[0].cast(object);
  } else {
    for (size_t i = 0; i < count; ++i) {
      if (*entries[i].iid == riid) {
        found = entries[i].cast(object);
        break;
      }
    }
  }
  if (found == nullptr) return E_NOINTERFACE;
  found->AddRef();
  *ppv = found;
  return S_OK;
}

}  // namespace fx::com
