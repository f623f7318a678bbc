// DMO parameter interfaces, declared here for both builds in their published slot order:
// IMediaParamInfo (GetParamCount ... GetCurrentTimeFormat) and IMediaParams (GetParam, SetParam,
// AddEnvelope, FlushEnvelope, SetTimeFormat), which is the order every host calls them in.
#pragma once

#include "tonavex/com_base.h"

// Sets out the binary contract through which a host reads and drives an effect's parameters.
// IMediaParamInfo describes them and their time formats, IMediaParams reads, sets or automates
// their values, and both pick a parameter by index. Values travel as the float MP_DATA whatever
// their MP_TYPE. Structure layout, enum values and slot order belong to the contract, so a change
// to one breaks hosts already built.
typedef float MP_DATA;
typedef DWORD MP_CAPS;
typedef DWORD MP_TIMEDATA;

enum MP_TYPE { MPT_INT = 0, MPT_FLOAT = 1, MPT_BOOL = 2, MPT_ENUM = 3, MPT_MAX = 4 };

// Separate bits, so that one MP_CAPS word can name several curves at once.
enum MP_CURVE_TYPE {
  MP_CURVE_JUMP = 0x1,
  MP_CURVE_LINEAR = 0x2,
  MP_CURVE_SQUARE = 0x4,
  MP_CURVE_INVSQUARE = 0x8,
  MP_CURVE_SINE = 0x10,
};

struct MP_PARAMINFO {
  MP_TYPE mpType;
  MP_CAPS mopCaps;
  MP_DATA mpdMinValue;
  MP_DATA mpdMaxValue;
  MP_DATA mpdNeutralValue;
  WCHAR szUnitText[32];
  WCHAR szLabel[32];
};

struct MP_ENVELOPE_SEGMENT {
  REFERENCE_TIME rtStart;
  REFERENCE_TIME rtEnd;
  MP_DATA valStart;
  MP_DATA valEnd;
  MP_CURVE_TYPE iCurve;
  DWORD flags;
};

struct IMediaParamInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* pdwParams) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD dwParamIndex, MP_PARAMINFO* pInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParamText(DWORD dwParamIndex, WCHAR** ppwchText) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD* pdwNumTimeFormats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD dwFormatIndex, GUID* pguidTimeFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID* pguidTimeFormat, MP_TIMEDATA* pTimeData) = 0;

 protected:
  // Protected and not declared virtual: a delete through the interface does not compile, so
  // lifetime stays with Release.
  ~IMediaParamInfo() = default;
};

struct IMediaParams : IUnknown {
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

// The two identifiers differ in the first field (0x6d6cbb60, 0x6d6cbb61) and also in the last byte
// (0x6d, 0x6e).
inline constexpr IID IID_IMediaParamInfo = {
    0x6d6cbb60, 0xa223, 0x44aa, {0x84, 0x2f, 0xa2, 0xf0, 0x67, 0x50, 0xbe, 0x6d}};
inline constexpr IID IID_IMediaParams = {
    0x6d6cbb61, 0xa223, 0x44aa, {0x84, 0x2f, 0xa2, 0xf0, 0x67, 0x50, 0xbe, 0x6e}};
