// The interface map of a COM object, declared once as a list of interface types in query order:
//
//   using Interfaces = fx::com::FxInterfaceList<ITonavex, IMediaObject, ...>;
//
// FxInterfaceTable<T, Interfaces> expands the list to a constant table of {IID, cast} rows, and
// FxInternalQueryInterface answers QueryInterface from such a table: IUnknown is the first row (the
// object's identity), every other IID the first row that names it.
#pragma once

#include <cstddef>

#include "platform/com.h"
#include "tonavex/tonavex.h"

namespace fx::com {

template <class... Interfaces>
struct FxInterfaceList {};

// The IID of an interface type.
template <class I>
struct FxIid;

template <>
struct FxIid<IUnknown> {
  static constexpr const IID* value = &IID_IUnknown;
};
template <>
struct FxIid<IClassFactory> {
  static constexpr const IID* value = &IID_IClassFactory;
};
template <>
struct FxIid<ITonavex> {
  static constexpr const IID* value = &IID_ITonavex;
};
template <>
struct FxIid<IMediaObject> {
  static constexpr const IID* value = &IID_IMediaObject;
};
template <>
struct FxIid<IMediaObjectInPlace> {
  static constexpr const IID* value = &IID_IMediaObjectInPlace;
};
template <>
struct FxIid<IFxEnable> {
  static constexpr const IID* value = &IID_IFxEnable;
};
template <>
struct FxIid<ISpecifyPropertyPages> {
  static constexpr const IID* value = &IID_ISpecifyPropertyPages;
};
template <>
struct FxIid<IMediaParamInfo> {
  static constexpr const IID* value = &IID_IMediaParamInfo;
};
template <>
struct FxIid<IMediaParams> {
  static constexpr const IID* value = &IID_IMediaParams;
};
template <>
struct FxIid<IFxHandshake> {
  static constexpr const IID* value = &IID_IFxHandshake;
};
template <>
struct FxIid<IFxMerit> {
  static constexpr const IID* value = &IID_IFxMerit;
};
template <>
struct FxIid<IFxRowKernel> {
  static constexpr const IID* value = &IID_IFxRowKernel;
};

// One row: the IID and the conversion of the object pointer (a T*) to that interface's pointer.
struct FxInterfaceEntry {
  const IID* iid;
  IUnknown* (*cast)(void* object) noexcept;
};

template <class T, class I>
IUnknown* FxCastTo(void* object) noexcept {
  return static_cast<I*>(static_cast<T*>(object));
}

template <class T, class List>
struct FxInterfaceTable;

template <class T, class... Interfaces>
struct FxInterfaceTable<T, FxInterfaceList<Interfaces...>> {
  static_assert(sizeof...(Interfaces) > 0, "an interface map needs at least its identity row");
  static constexpr size_t count = sizeof...(Interfaces);
  static constexpr FxInterfaceEntry entries[] = {{FxIid<Interfaces>::value, &FxCastTo<T, Interfaces>}...};
};

// QueryInterface over a table: E_POINTER for a null `ppv`; otherwise `*ppv` is set to null, and for
// IUnknown or an IID of the table to the row's pointer, which is then AddRef'ed (S_OK). No row:
// E_NOINTERFACE.
HRESULT FxInternalQueryInterface(void* object, const FxInterfaceEntry* entries, size_t count, REFIID riid,
                                 void** ppv) noexcept;

}  // namespace fx::com
