// DMO parameter interfaces, declared here for both builds in their published slot order:
// IMediaParamInfo (GetParamCount ... GetCurrentTimeFormat) and IMediaParams (GetParam, SetParam,
// AddEnvelope, FlushEnvelope, SetTimeFormat), which is the order every host calls them in. Their
// identifiers are the system's (dmoguids.lib on Windows).
//
// A Windows host that includes <medparam.h> before the Tonavex headers keeps the system's
// declarations, and this file adds nothing. mingw-w64's medparam.h lists AddEnvelope and
// FlushEnvelope first, so a host built with it calls GetParam and SetParam through the wrong slots:
// there, include the Tonavex headers first (they keep <medparam.h> out) or not <medparam.h>.
#pragma once

#include "tonavex/com_base.h"

#if !defined(TONAVEX_SYSTEM_MEDPARAM)

// Lays down the binary contract through which a host describes and changes an effect's parameters.
// IMediaParamInfo tells how many parameters there are and fills one MP_PARAMINFO per index; the
// same index then selects the value in IMediaParams. Values travel as 32-bit floats whatever their
// MP_TYPE, so an integer stays exact only up to 2^24 in magnitude. The interfaces appear twice, as
// C++ classes or, for C and CINTERFACE, as function tables; both forms must keep identical slots,
// because caller and object may be built with different ones.
typedef float MP_DATA;
// A bit set of MP_CURVE_TYPE values, carried in MP_PARAMINFO::mopCaps.
typedef DWORD MP_CAPS;
typedef DWORD MP_TIMEDATA;

// Tells how to read the float in an MP_DATA. MPT_MAX is the upper bound of the list, not a type a
// parameter can have.
typedef enum _MP_Type { MPT_INT = 0, MPT_FLOAT = 1, MPT_BOOL = 2, MPT_ENUM = 3, MPT_MAX = 4 } MP_TYPE;

// Each curve has its own bit so that several can be ORed into an MP_CAPS: linear and sine give 0x2
// | 0x10 = 0x12. A segment's iCurve names a single one.
typedef enum _MP_CURVE_TYPE {
  MP_CURVE_JUMP = 0x1,
  MP_CURVE_LINEAR = 0x2,
  MP_CURVE_SQUARE = 0x4,
  MP_CURVE_INVSQUARE = 0x8,
  MP_CURVE_SINE = 0x10
} MP_CURVE_TYPE;

// Filled by the object in memory the caller owns, so field order and array sizes are fixed by the
// contract. With 16-bit WCHAR it takes 5 x 4 + 2 x 64 = 148 bytes; each text holds 31 characters
// and its terminator.
typedef struct _MP_PARAMINFO {
  MP_TYPE mpType;
  MP_CAPS mopCaps;
  MP_DATA mpdMinValue;
  MP_DATA mpdMaxValue;
  MP_DATA mpdNeutralValue;
  WCHAR szUnitText[32];
  WCHAR szLabel[32];
} MP_PARAMINFO;

// The two 64-bit times come first, so the four 32-bit fields follow without padding: 32 bytes, the
// stride of the array that AddEnvelope takes.
typedef struct _MP_ENVELOPE_SEGMENT {
  REFERENCE_TIME rtStart;
  REFERENCE_TIME rtEnd;
  MP_DATA valStart;
  MP_DATA valEnd;
  MP_CURVE_TYPE iCurve;
  DWORD flags;
} MP_ENVELOPE_SEGMENT;

// The two identifiers differ in the first field (60, 61) and also in the last byte (6d, 6e). Each
// must agree with the uuid string and the TONAVEX_UUID_OF line of its interface.
TONAVEX_GUID(IID_IMediaParamInfo, 0x6d6cbb60, 0xa223, 0x44aa, 0x84, 0x2f, 0xa2, 0xf0, 0x67, 0x50, 0xbe, 0x6d);
TONAVEX_GUID(IID_IMediaParams, 0x6d6cbb61, 0xa223, 0x44aa, 0x84, 0x2f, 0xa2, 0xf0, 0x67, 0x50, 0xbe, 0x6e);

#if defined(__cplusplus) && !defined(CINTERFACE)

// The destructor is protected and not virtual: a virtual one would add table slots, and this one
// stops callers from deleting through the interface instead of calling Release.
TONAVEX_INTERFACE("6D6CBB60-A223-44AA-842F-A2F06750BE6D") IMediaParamInfo : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* pdwParams) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD dwParamIndex, MP_PARAMINFO* pInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParamText(DWORD dwParamIndex, WCHAR** ppwchText) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD* pdwNumTimeFormats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD dwFormatIndex, GUID* pguidTimeFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID* pguidTimeFormat, MP_TIMEDATA* pTimeData) = 0;

 protected:
  ~IMediaParamInfo() = default;
};

TONAVEX_INTERFACE("6D6CBB61-A223-44AA-842F-A2F06750BE6E") IMediaParams : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE GetParam(DWORD dwParamIndex, MP_DATA* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetParam(DWORD dwParamIndex, MP_DATA value) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddEnvelope(DWORD dwParamIndex, DWORD cSegments,
                                                MP_ENVELOPE_SEGMENT* pEnvelopeSegments) = 0;
  virtual HRESULT STDMETHODCALLTYPE FlushEnvelope(DWORD dwParamIndex, REFERENCE_TIME refTimeStart,
                                                  REFERENCE_TIME refTimeEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(GUID guidTimeFormat, MP_TIMEDATA mpTimeData) = 0;

 protected:
  ~IMediaParams() = default;
};

// No semicolon follows, since the macro may expand to nothing.
TONAVEX_UUID_OF(IMediaParamInfo, 0x6d6cbb60, 0xa223, 0x44aa, 0x84, 0x2f, 0xa2, 0xf0, 0x67, 0x50, 0xbe, 0x6d)
TONAVEX_UUID_OF(IMediaParams, 0x6d6cbb61, 0xa223, 0x44aa, 0x84, 0x2f, 0xa2, 0xf0, 0x67, 0x50, 0xbe, 0x6e)

#else  // C (Windows)

typedef interface IMediaParamInfo IMediaParamInfo;
typedef interface IMediaParams IMediaParams;

// C has no inheritance, so the three IUnknown slots are written out first. The interface's own
// methods start at slot 3, byte offset 12 in a 32-bit build and 24 in a 64-bit one.
typedef struct IMediaParamInfoVtbl {
  BEGIN_INTERFACE
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IMediaParamInfo* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IMediaParamInfo* This);
  ULONG(STDMETHODCALLTYPE* Release)(IMediaParamInfo* This);
  HRESULT(STDMETHODCALLTYPE* GetParamCount)(IMediaParamInfo* This, DWORD* pdwParams);
  HRESULT(STDMETHODCALLTYPE* GetParamInfo)(IMediaParamInfo* This, DWORD dwParamIndex, MP_PARAMINFO* pInfo);
  // The text comes back in memory the caller frees with CoTaskMemFree.
  HRESULT(STDMETHODCALLTYPE* GetParamText)(IMediaParamInfo* This, DWORD dwParamIndex, WCHAR** ppwchText);
  HRESULT(STDMETHODCALLTYPE* GetNumTimeFormats)(IMediaParamInfo* This, DWORD* pdwNumTimeFormats);
  HRESULT(STDMETHODCALLTYPE* GetSupportedTimeFormat)(IMediaParamInfo* This, DWORD dwFormatIndex,
                                                      GUID* pguidTimeFormat);
  HRESULT(STDMETHODCALLTYPE* GetCurrentTimeFormat)(IMediaParamInfo* This, GUID* pguidTimeFormat,
                                                    MP_TIMEDATA* pTimeData);
  END_INTERFACE
} IMediaParamInfoVtbl;
interface IMediaParamInfo {
  CONST_VTBL struct IMediaParamInfoVtbl* lpVtbl;
};

typedef struct IMediaParamsVtbl {
  BEGIN_INTERFACE
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IMediaParams* This, REFIID riid, void** ppvObject);
  ULONG(STDMETHODCALLTYPE* AddRef)(IMediaParams* This);
  ULONG(STDMETHODCALLTYPE* Release)(IMediaParams* This);
  HRESULT(STDMETHODCALLTYPE* GetParam)(IMediaParams* This, DWORD dwParamIndex, MP_DATA* pValue);
  HRESULT(STDMETHODCALLTYPE* SetParam)(IMediaParams* This, DWORD dwParamIndex, MP_DATA value);
  // cSegments counts array elements, not bytes: two segments pass 2, not 64.
  HRESULT(STDMETHODCALLTYPE* AddEnvelope)(IMediaParams* This, DWORD dwParamIndex, DWORD cSegments,
                                           MP_ENVELOPE_SEGMENT* pEnvelopeSegments);
  HRESULT(STDMETHODCALLTYPE* FlushEnvelope)(IMediaParams* This, DWORD dwParamIndex, REFERENCE_TIME refTimeStart,
                                             REFERENCE_TIME refTimeEnd);
  // The GUID goes by value, unlike the REFIID of QueryInterface, which is a pointer in C.
  HRESULT(STDMETHODCALLTYPE* SetTimeFormat)(IMediaParams* This, GUID guidTimeFormat, MP_TIMEDATA mpTimeData);
  END_INTERFACE
} IMediaParamsVtbl;
interface IMediaParams {
  CONST_VTBL struct IMediaParamsVtbl* lpVtbl;
};

#ifdef COBJMACROS
// These macros evaluate This twice, so an argument with side effects, such as p++, would run them
// twice.
#define IMediaParamInfo_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IMediaParamInfo_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IMediaParamInfo_Release(This) ((This)->lpVtbl->Release(This))
#define IMediaParamInfo_GetParamCount(This, p) ((This)->lpVtbl->GetParamCount(This, p))
#define IMediaParamInfo_GetParamInfo(This, i, p) ((This)->lpVtbl->GetParamInfo(This, i, p))
#define IMediaParamInfo_GetParamText(This, i, p) ((This)->lpVtbl->GetParamText(This, i, p))
#define IMediaParamInfo_GetNumTimeFormats(This, p) ((This)->lpVtbl->GetNumTimeFormats(This, p))
#define IMediaParamInfo_GetSupportedTimeFormat(This, i, p) ((This)->lpVtbl->GetSupportedTimeFormat(This, i, p))
#define IMediaParamInfo_GetCurrentTimeFormat(This, g, t) ((This)->lpVtbl->GetCurrentTimeFormat(This, g, t))
#define IMediaParams_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IMediaParams_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IMediaParams_Release(This) ((This)->lpVtbl->Release(This))
#define IMediaParams_GetParam(This, i, p) ((This)->lpVtbl->GetParam(This, i, p))
#define IMediaParams_SetParam(This, i, v) ((This)->lpVtbl->SetParam(This, i, v))
#define IMediaParams_AddEnvelope(This, i, n, s) ((This)->lpVtbl->AddEnvelope(This, i, n, s))
#define IMediaParams_FlushEnvelope(This, i, a, b) ((This)->lpVtbl->FlushEnvelope(This, i, a, b))
#define IMediaParams_SetTimeFormat(This, g, t) ((This)->lpVtbl->SetTimeFormat(This, g, t))
#endif

#endif
#endif
