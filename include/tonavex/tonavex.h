// Public interface of the Tonavex video effect for hosts: the effect's own interface ITonavex, the
// small control interfaces IFxEnable, IFxHandshake and IFxMerit, and the identifiers a host needs.
//
// Using the effect
//   Tonavex.dll is an in-process COM server, 32-bit and 64-bit (register each with the regsvr32 of
//   its architecture). It registers the
//   class Tonavex as a video-effect DMO named "Norvale Velura" that takes and gives packed YUY2
//   (MEDIASUBTYPE_YUY2 with a VIDEOINFOHEADER or VIDEOINFOHEADER2), one input and one output stream,
//   processed in place (IMediaObjectInPlace::Process) or from buffer to buffer
//   (IMediaObject::ProcessInput and ProcessOutput). TonavexPage.dll serves the settings page
//   TonavexPropPage that ISpecifyPropertyPages::GetPages names; open it with
//   OleCreatePropertyFrame. examples/tonavex_host is a complete small host of
//   either face (--transform drives the transform).
//
// Which pipelines load it
//   DirectShow graphs load the DMO through the system's DMO Wrapper filter, and DMO hosts call it
//   directly. Media Foundation does not load DMOs: its pipelines (the media session, the media
//   engine's InsertVideoEffect, topologies of an application's own) take the same object as a
//   transform, below.
//
// The same object as a Media Foundation transform (Windows Vista and later)
//   Pipelines reach the class through IMFTransform. regsvr32 also registers it with MFTRegister
//   in MFT_CATEGORY_VIDEO_EFFECT under the same name, taking and giving MFVideoFormat_YUY2:
//   MFTEnumEx or MFTEnum with a YUY2 input and output type finds it (MFTGetInfo gives the name),
//   or create CLSID_Tonavex with IID_IMFTransform. The module imports nothing of Media
//   Foundation, so it still loads on systems without it, where the DMO face is all there is.
//   - A synchronous transform: one input and one output stream, both ID 0 (GetStreamIDs answers
//     E_NOTIMPL). The types need MF_MT_FRAME_SIZE; MF_MT_DEFAULT_STRIDE (at least width x 2,
//     negative for bottom-up rows) defaults to width x 2. Both streams carry frames of one size,
//     their strides may differ. GetOutputAvailableType offers the input type once it is set.
//     Other types: MF_E_INVALIDMEDIATYPE; a change while a sample is held:
//     MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING.
//   - One sample in, one sample out. ProcessInput holds one sample (MF_E_NOTACCEPTING until it
//     has left; MF_E_TRANSFORM_TYPE_NOT_SET before both types); ProcessOutput gives it out, or
//     MF_E_TRANSFORM_NEED_MORE_INPUT. With pSample null it processes the held sample in place and
//     hands that sample back (MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES with
//     MFT_INPUT_STREAM_PROCESSES_IN_PLACE);
//     with a sample of the caller's it writes the frame into that sample's buffer and copies the
//     input's time, duration, flags and attributes onto it. Buffers with IMF2DBuffer are used by
//     their pitch (a bottom-up surface included), others as memory laid out by the type's stride.
//     A sample without a buffer gets E_INVALIDARG, a buffer shorter than the frame
//     MF_E_BUFFERTOOSMALL (nothing is written; a held input stays held for a larger output).
//   - Messages: COMMAND_FLUSH drops the held sample, COMMAND_DRAIN and the NOTIFY_ messages need
//     nothing; SET_D3D_MANAGER and the other commands answer E_NOTIMPL (system-memory samples only).
//   - Parameters, IFxEnable, the settings and the page are the DMO face's: query the transform for
//     IMediaParams, ITonavex or IFxEnable; a change applies from the next frame.
//   - The class is registered with the Apartment threading model: create it on an apartment-
//     threaded thread (or hand the created object to the topology node) to get the object itself;
//     a multithreaded apartment gets a proxy, which needs the system to marshal IMFTransform.
//
// Parameters (IMediaParamInfo / IMediaParams; integers carried as MP_DATA floats, truncated
// toward zero; unit text "Per Cent" for all three)
//   index 0  Scale      0 to 100, default 100: the per cent of every row, counted from the right,
//                       that is processed; the left part passes unchanged. Also get_scale/put_scale.
//   index 1  Intensity  -64 to 64, default 0: the contrast around the crossing point. The slope of
//                       the tone curve there is 2^e, e running linearly from VLUINTENSITYMIN/100 at
//                       -64 to VLUINTENSITYMAX/100 at 64 (-1.2 to 1.2 by default); 0 is the identity.
//   index 2  Variation  -64 to 64, default 0: where the curve crosses the identity, luma
//                       0.15 x 255 at -64, the middle at 0, 0.85 x 255 at 64.
//   Intensity and Variation are also get_property/set_property of ITonavex; TonavexMap(&y) maps one
//   luma byte through the current curve.
//
// Settings
//   The three values are read from the registry when an object is created and written back when
//   its last reference is released: what a host or the settings page sets is what the next object
//   starts with. The registry root can be replaced per process through an environment variable.
//
// Threads
//   The class is registered with the Apartment threading model, and the module starts no threads.
//   A host that streams on a worker thread (as DirectShow does) may change parameters from another
//   thread between or during ProcessInput/ProcessOutput/Process calls: each row run uses one whole
//   set of curve coefficients, and the change applies to the rows processed after it. Type
//   negotiation and streaming calls take no lock; a host that makes them from several threads
//   serialises them itself, for example with IMediaObject::Lock, the object's own recursive lock,
//   which the effect never takes.
//
// The private interfaces
//   IFxEnable     SetEnabled(0) makes processing pass frames through unchanged without
//                 renegotiating the stream; SetEnabled(1) turns it on again (new objects are on).
//   IFxMerit      GetMerit reports the "Merit" value of the effect's settings (0 when absent), for a
//                 host that ranks effects by it.
//   IFxHandshake  Answer(c1, &a1, c2, &a2) gives two answer words, a fixed function of the two
//                 challenge words, so that a host can check that it talks to this effect and not to
//                 another module registered under the same class. The function, in wrapping 32-bit
//                 unsigned arithmetic, with M the mixer
//                   M(x): x ^= x >> 16; x *= 0x7FEB352D; x ^= x >> 15; x *= 0x846CA68B; x ^= x >> 16
//                 is
//                   a1 = M(c1 ^ M(c2 + 0x9E3779B9))
//                   a2 = M(c2 ^ M(c1 + 0x85EBCA6B) ^ 0xC2B2AE35)
//                 TonavexHandshakeAnswer below computes it, as the effect does; for example
//                 (c1, c2) = (0, 0) gives (0xAE6F80F1, 0x9F8F2842), (1, 2) gives (0x230069CE,
//                 0xA10D4DC4). Answer returns E_POINTER and writes nothing when either answer
//                 pointer is null, else S_OK.
//   IFxRowKernel  GetRowKernel reports the row kernel the object runs, as it decided it when it was
//                 made: the fixed-point kernel and its variant ("c", "sse2", ...) or the scalar one.
//                 For diagnosis; a host that shows the kernel asks the object, not its own copy.
//
// Using the header
//   Windows: C, or C++ from C++11 on, with or without <medparam.h> or <dmo.h> included first.
//   The identifiers (CLSID_Tonavex, IID_ITonavex, ...) are declared as the system's own are, with
//   DEFINE_GUID: link lib/tonavex_uuid.lib, or include <initguid.h> before this header in one
//   source file. In C++ every interface carries its uuid, so __uuidof(ITonavex), IID_PPV_ARGS
//   and smart pointers that use them work. IMediaParams and IMediaParamInfo come from
//   tonavex/media_params.h (see there about <medparam.h>); their identifiers from dmoguids.lib.
//   Linux: C++17 or later (the COM records of tonavex/com_linux.h); the identifiers are inline
//   constants.
#pragma once

#include "tonavex/com_base.h"
#include "tonavex/media_params.h"

// coclass Tonavex
TONAVEX_GUID(CLSID_Tonavex, 0x3D6A9C41, 0x72B8, 0x4E05, 0x9A, 0x1C, 0x5F, 0x0E, 0x8B, 0x27, 0xD6, 0x13);
// coclass TonavexPropPage (named by the effect, served by another component)
TONAVEX_GUID(CLSID_TonavexPropPage, 0x8E41B2D7, 0x0C5A, 0x4F63, 0xB7, 0xE9, 0x2A, 0x6D, 0x14, 0xC0, 0x3F, 0x58);
// type library ITonavexLib
TONAVEX_GUID(LIBID_ITonavexLib, 0xC27F05E9, 0x8B1D, 0x4A46, 0x93, 0xE2, 0x6B, 0x3A, 0x0D, 0x9F, 0x4C, 0x71);
// component category of the effect class
TONAVEX_GUID(CATID_VideoFxPlugin, 0x5C2E9F17, 0x8A04, 0x4B63, 0x9D, 0x1E, 0x0F, 0x7A, 0x3B, 0x6C, 0x2E, 0x48);

TONAVEX_GUID(IID_ITonavex, 0xA4E8D136, 0x5F02, 0x4C9B, 0x8D, 0x71, 0x0B, 0x6C, 0x3E, 0x92, 0xF5, 0xA8);
TONAVEX_GUID(IID_IFxEnable, 0x6B1F3A92, 0xD4E7, 0x4805, 0xAC, 0x3B, 0x97, 0xE2, 0x0D, 0x58, 0xC1, 0x6F);
TONAVEX_GUID(IID_IFxHandshake, 0xE05C7B84, 0x1A39, 0x4F6D, 0xB2, 0xE8, 0x4D, 0x91, 0xA6, 0xF0, 0x3C, 0x27);
TONAVEX_GUID(IID_IFxMerit, 0x7D93E1A5, 0x3C60, 0x4B28, 0x9F, 0x47, 0xE8, 0x1B, 0x5D, 0x0A, 0x2C, 0x96);
TONAVEX_GUID(IID_IFxRowKernel, 0x2F6C8E13, 0xB5A4, 0x4D97, 0x8C, 0x02, 0x71, 0xE9, 0x3A, 0x5D, 0xB4, 0x6E);

// The handshake answer words for the challenges c1 and c2 (see IFxHandshake above).
TONAVEX_INLINE DWORD TonavexHandshakeMix(DWORD x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}
TONAVEX_INLINE void TonavexHandshakeAnswer(DWORD c1, DWORD c2, DWORD* a1, DWORD* a2) {
  *a1 = TonavexHandshakeMix(c1 ^ TonavexHandshakeMix(c2 + 0x9E3779B9u));
  *a2 = TonavexHandshakeMix(c2 ^ TonavexHandshakeMix(c1 + 0x85EBCA6Bu) ^ 0xC2B2AE35u);
}

#if defined(__cplusplus) && !defined(CINTERFACE)

// The effect's own interface. Scale is the per cent of every row, counted from the right, that the
// effect processes; Intensity and Variation shape the tone curve; TonavexMap maps one luma byte.
TONAVEX_INTERFACE("A4E8D136-5F02-4C9B-8D71-0B6C3E92F5A8") ITonavex : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_scale(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_scale(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_property(LONG* plIntensity, LONG* plVariation) = 0;
  virtual HRESULT STDMETHODCALLTYPE set_property(LONG lIntensity, LONG lVariation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TonavexMap(BYTE* pbIndex) = 0;

 protected:
  ~ITonavex() = default;
};

// Turns processing off without breaking the stream.
TONAVEX_INTERFACE("6B1F3A92-D4E7-4805-AC3B-97E20D58C16F") IFxEnable : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE SetEnabled(DWORD enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnabled(DWORD* pEnabled) = 0;

 protected:
  ~IFxEnable() = default;
};

// Challenge and answer for the host.
TONAVEX_INTERFACE("E05C7B84-1A39-4F6D-B2E8-4D91A6F03C27") IFxHandshake : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Answer(DWORD challenge1, DWORD* answer1, DWORD challenge2,
                                          DWORD* answer2) = 0;

 protected:
  ~IFxHandshake() = default;
};

// The merit value of the effect's settings.
TONAVEX_INTERFACE("7D93E1A5-3C60-4B28-9F47-E81B5D0A2C96") IFxMerit : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetMerit(DWORD* pMerit) = 0;

 protected:
  ~IFxMerit() = default;
};

// The row kernel of the object. `*fixedPoint` is 1 for the fixed-point kernel, 0 for the scalar
// one; `variant` receives the name of the fixed-point kernel's variant, NUL-terminated, in `size`
// bytes (E_INVALIDARG when they do not hold it).
TONAVEX_INTERFACE("2F6C8E13-B5A4-4D97-8C02-71E93A5DB46E") IFxRowKernel : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetRowKernel(DWORD* fixedPoint, char* variant, DWORD size) = 0;

 protected:
  ~IFxRowKernel() = default;
};

TONAVEX_UUID_OF(ITonavex, 0xA4E8D136, 0x5F02, 0x4C9B, 0x8D, 0x71, 0x0B, 0x6C, 0x3E, 0x92, 0xF5, 0xA8)
TONAVEX_UUID_OF(IFxEnable, 0x6B1F3A92, 0xD4E7, 0x4805, 0xAC, 0x3B, 0x97, 0xE2, 0x0D, 0x58, 0xC1, 0x6F)
TONAVEX_UUID_OF(IFxHandshake, 0xE05C7B84, 0x1A39, 0x4F6D, 0xB2, 0xE8, 0x4D, 0x91, 0xA6, 0xF0, 0x3C, 0x27)
TONAVEX_UUID_OF(IFxMerit, 0x7D93E1A5, 0x3C60, 0x4B28, 0x9F, 0x47, 0xE8, 0x1B, 0x5D, 0x0A, 0x2C, 0x96)
TONAVEX_UUID_OF(IFxRowKernel, 0x2F6C8E13, 0xB5A4, 0x4D97, 0x8C, 0x02, 0x71, 0xE9, 0x3A, 0x5D, 0xB4, 0x6E)

#else  // C (Windows): the interfaces as tables of function pointers, as the system declares its own.

typedef interface ITonavex ITonavex;
typedef interface IFxEnable IFxEnable;
typedef interface IFxHandshake IFxHandshake;
typedef interface IFxMerit IFxMerit;
typedef interface IFxRowKernel IFxRowKernel;

typedef struct ITonavexVtbl {
  BEGIN_INTERFACE
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ITonavex* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(ITonavex* This);
  ULONG(STDMETHODCALLTYPE* Release)(ITonavex* This);
  HRESULT(STDMETHODCALLTYPE* get_scale)(ITonavex* This, LONG* pVal);
  HRESULT(STDMETHODCALLTYPE* put_scale)(ITonavex* This, LONG newVal);
  HRESULT(STDMETHODCALLTYPE* get_property)(ITonavex* This, LONG* plIntensity, LONG* plVariation);
  HRESULT(STDMETHODCALLTYPE* set_property)(ITonavex* This, LONG lIntensity, LONG lVariation);
  HRESULT(STDMETHODCALLTYPE* TonavexMap)(ITonavex* This, BYTE* pbIndex);
  END_INTERFACE
} ITonavexVtbl;
interface ITonavex {
  CONST_VTBL struct ITonavexVtbl* lpVtbl;
};

typedef struct IFxEnableVtbl {
  BEGIN_INTERFACE
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IFxEnable* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IFxEnable* This);
  ULONG(STDMETHODCALLTYPE* Release)(IFxEnable* This);
  HRESULT(STDMETHODCALLTYPE* SetEnabled)(IFxEnable* This, DWORD enabled);
  HRESULT(STDMETHODCALLTYPE* GetEnabled)(IFxEnable* This, DWORD* pEnabled);
  END_INTERFACE
} IFxEnableVtbl;
interface IFxEnable {
  CONST_VTBL struct IFxEnableVtbl* lpVtbl;
};

typedef struct IFxHandshakeVtbl {
  BEGIN_INTERFACE
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IFxHandshake* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IFxHandshake* This);
  ULONG(STDMETHODCALLTYPE* Release)(IFxHandshake* This);
  HRESULT(STDMETHODCALLTYPE* Answer)(IFxHandshake* This, DWORD challenge1, DWORD* answer1, DWORD challenge2,
                                     DWORD* answer2);
  END_INTERFACE
} IFxHandshakeVtbl;
interface IFxHandshake {
  CONST_VTBL struct IFxHandshakeVtbl* lpVtbl;
};

typedef struct IFxMeritVtbl {
  BEGIN_INTERFACE
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IFxMerit* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IFxMerit* This);
  ULONG(STDMETHODCALLTYPE* Release)(IFxMerit* This);
  HRESULT(STDMETHODCALLTYPE* GetMerit)(IFxMerit* This, DWORD* pMerit);
  END_INTERFACE
} IFxMeritVtbl;
interface IFxMerit {
  CONST_VTBL struct IFxMeritVtbl* lpVtbl;
};

typedef struct IFxRowKernelVtbl {
  BEGIN_INTERFACE
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IFxRowKernel* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IFxRowKernel* This);
  ULONG(STDMETHODCALLTYPE* Release)(IFxRowKernel* This);
  HRESULT(STDMETHODCALLTYPE* GetRowKernel)(IFxRowKernel* This, DWORD* fixedPoint, char* variant, DWORD size);
  END_INTERFACE
} IFxRowKernelVtbl;
interface IFxRowKernel {
  CONST_VTBL struct IFxRowKernelVtbl* lpVtbl;
};

#ifdef COBJMACROS
#define ITonavex_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define ITonavex_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define ITonavex_Release(This) ((This)->lpVtbl->Release(This))
#define ITonavex_get_scale(This, pVal) ((This)->lpVtbl->get_scale(This, pVal))
#define ITonavex_put_scale(This, newVal) ((This)->lpVtbl->put_scale(This, newVal))
#define ITonavex_get_property(This, pI, pV) ((This)->lpVtbl->get_property(This, pI, pV))
#define ITonavex_set_property(This, i, v) ((This)->lpVtbl->set_property(This, i, v))
#define ITonavex_TonavexMap(This, pbIndex) ((This)->lpVtbl->TonavexMap(This, pbIndex))
#define IFxEnable_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IFxEnable_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IFxEnable_Release(This) ((This)->lpVtbl->Release(This))
#define IFxEnable_SetEnabled(This, enabled) ((This)->lpVtbl->SetEnabled(This, enabled))
#define IFxEnable_GetEnabled(This, pEnabled) ((This)->lpVtbl->GetEnabled(This, pEnabled))
#define IFxHandshake_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IFxHandshake_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IFxHandshake_Release(This) ((This)->lpVtbl->Release(This))
#define IFxHandshake_Answer(This, c1, a1, c2, a2) ((This)->lpVtbl->Answer(This, c1, a1, c2, a2))
#define IFxMerit_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IFxMerit_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IFxMerit_Release(This) ((This)->lpVtbl->Release(This))
#define IFxMerit_GetMerit(This, pMerit) ((This)->lpVtbl->GetMerit(This, pMerit))
#define IFxRowKernel_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IFxRowKernel_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IFxRowKernel_Release(This) ((This)->lpVtbl->Release(This))
#define IFxRowKernel_GetRowKernel(This, f, v, n) ((This)->lpVtbl->GetRowKernel(This, f, v, n))
#endif

#endif
