// Media Foundation for the transform face of the Windows module: the system's declarations, and
// the few functions of mfplat.dll the module calls, looked up by name when first needed. The
// module imports nothing of Media Foundation, so it still loads on systems that lack it (Windows
// 2000 and XP), where the DMO face is all there is.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>

namespace fx::platform::win32 {

// MFCreateMediaType. E_NOTIMPL when the system has no Media Foundation.
HRESULT MfCreateMediaType(IMFMediaType** type) noexcept;

// MFTRegister(clsid, category, name, 0, types, types, no attributes). S_FALSE with nothing stored
// when the system has no Media Foundation.
HRESULT MfTransformRegister(REFCLSID clsid, REFGUID category, const WCHAR* name, UINT32 typeCount,
                            const MFT_REGISTER_TYPE_INFO* types) noexcept;
// MFTUnregister(clsid). S_FALSE when the system has no Media Foundation or holds no registration
// of the class.
HRESULT MfTransformUnregister(REFCLSID clsid) noexcept;

}  // namespace fx::platform::win32
