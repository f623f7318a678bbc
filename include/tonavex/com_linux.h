// COM and DirectX Media Object definitions for hosts and modules built on Linux.
//
// Written from the published binary layouts: the same field order, widths and interface slot order
// as on 32-bit Windows, with the Windows type names mapped to fixed-width types so that LONG and
// ULONG stay 32 bits wide on a 64-bit system. Calls use the platform's default convention.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define STDMETHODCALLTYPE
#define FX_EXPORT_CALL

// Signed and exactly 32 bits wide, so codes with the top bit set are negative, which is what
// SUCCEEDED and FAILED test.
typedef int32_t HRESULT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
// Four bytes, unlike C++ bool; the media type record and the method signatures depend on that
// width.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
// Linux wchar_t is normally 32 bits wide, so text of this type needs u"" literals, not L"".
typedef char16_t WCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// Counts units of 100 ns: one second is 10000000.
typedef int64_t REFERENCE_TIME;

#define S_OK ((HRESULT)0)
// Also a success: SUCCEEDED(S_FALSE) is true, so code that must tell the two apart compares with
// S_OK.
#define S_FALSE ((HRESULT)1)
// The cast turns the unsigned literal into a negative value: 0x80004001 becomes -2147467263.
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
// Codes beginning 0x8007 carry a Win32 error number in the low 16 bits: E_INVALIDARG holds 0x57,
// which is 87.
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_ACCESSDENIED ((HRESULT)0x80070005u)
#define E_NOT_SUFFICIENT_BUFFER ((HRESULT)0x8007007Au)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)
// The 0x8004 range from 0x0200 up is defined per interface, so these values have this meaning only
// as results of media object calls.
#define DMO_E_INVALIDSTREAMINDEX ((HRESULT)0x80040201u)
#define DMO_E_INVALIDTYPE ((HRESULT)0x80040202u)
#define DMO_E_TYPE_NOT_SET ((HRESULT)0x80040203u)
#define DMO_E_NOTACCEPTING ((HRESULT)0x80040204u)
#define DMO_E_TYPE_NOT_ACCEPTED ((HRESULT)0x80040205u)
#define DMO_E_NO_MORE_ITEMS ((HRESULT)0x80040206u)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define TRUE 1
#define FALSE 0

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes without padding; the comparison below relies on
// that.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
// Plain aliases: the compiler does not object when a class id is passed where an interface id is
// expected.
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

// Comparing raw bytes works because GUID has no padding, and it gives the same answer for IID and
// CLSID.
inline bool operator==(const GUID& a, const GUID& b) noexcept {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool IsEqualGUID(const GUID& a, const GUID& b) noexcept { return a == b; }

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// Declaration order fixes the vtable: these three take slots 0 to 2 and derived interfaces
// continue at slot 3. Adding, removing or reordering a virtual method breaks binary compatibility
// with callers.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile and lifetime stays with
  // Release. Not virtual, because a virtual destructor would add vtable entries. The other
  // interfaces follow the same pattern.
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// A counted array: pElems points to cElems consecutive ids, which GetPages fills in with the
// property page classes.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

// DirectX Media Object records.
struct DMO_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Meaningful as a fixed size when bFixedSizeSamples is set; for YUY2 it is the byte count of one
  // frame.
  ULONG lSampleSize;
  GUID formattype;
  // On a 32-bit system this sits at offset 60 and the record takes 72 bytes. With 8-byte pointers,
  // alignment moves it to 64 and the record grows to 88, so the bytes cannot be exchanged between
  // the two.
  IUnknown* pUnk;
  // Byte length of the block at pbFormat; formattype tells which structure the block holds, so
  // check both before casting.
  ULONG cbFormat;
  BYTE* pbFormat;
};

struct DMO_PARTIAL_MEDIATYPE {
  GUID type;
  GUID subtype;
};

// Declared ahead because the output record below holds a pointer to it.
struct IMediaBuffer;

struct DMO_OUTPUT_DATA_BUFFER {
  IMediaBuffer* pBuffer;
  // Holds DMO_OUTPUT_DATA_BUFFERF_ bits. The two times below count only when the TIME and
  // TIMELENGTH bits are set.
  DWORD dwStatus;
  REFERENCE_TIME rtTimestamp;
  REFERENCE_TIME rtTimelength;
};

// The fixed underlying type keeps the flags 32 bits wide and unsigned, so they combine straight
// into a DWORD: SYNCPOINT | TIME is 0x3.
enum : DWORD {
  DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1,
  DMO_INPUT_DATA_BUFFERF_TIME = 0x2,
  DMO_INPUT_DATA_BUFFERF_TIMELENGTH = 0x4,
};
enum : DWORD {
  DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT = 0x1,
  DMO_OUTPUT_DATA_BUFFERF_TIME = 0x2,
  DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH = 0x4,
  // More output is waiting for the input already given, so the caller should call ProcessOutput
  // again before feeding the next buffer.
  DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x01000000,
};
enum : DWORD { DMO_INPUT_STATUSF_ACCEPT_DATA = 0x1 };
// TEST_ONLY asks whether a type would be accepted without setting it; CLEAR removes the type that
// is set.
enum : DWORD { DMO_SET_TYPEF_TEST_ONLY = 0x1, DMO_SET_TYPEF_CLEAR = 0x2 };
enum : DWORD { DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1 };
enum : DWORD { DMO_INPLACE_NORMAL = 0x0, DMO_INPLACE_ZERO = 0x1 };

struct IMediaBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetLength(DWORD cbLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) = 0;

 protected:
  ~IMediaBuffer() = default;
};

// The 21 methods take slots 3 to 23 after those of IUnknown, so their order must stay as it is. In
// use, types are set first, then ProcessInput and ProcessOutput alternate.
struct IMediaObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD dwInputStreamIndex, DWORD* pdwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD dwOutputStreamIndex, DWORD* pdwFlags) = 0;
  // Callers list the preferred types by raising dwTypeIndex from 0 until DMO_E_NO_MORE_ITEMS comes
  // back.
  virtual HRESULT STDMETHODCALLTYPE GetInputType(DWORD dwInputStreamIndex, DWORD dwTypeIndex,
                                                 DMO_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputType(DWORD dwOutputStreamIndex, DWORD dwTypeIndex,
                                                  DMO_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInputType(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt,
                                                 DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputType(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt,
                                                  DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputSizeInfo(DWORD dwInputStreamIndex, DWORD* pcbSize,
                                                     DWORD* pcbMaxLookahead, DWORD* pcbAlignment) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputSizeInfo(DWORD dwOutputStreamIndex, DWORD* pcbSize,
                                                      DWORD* pcbAlignment) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputMaxLatency(DWORD dwInputStreamIndex,
                                                       REFERENCE_TIME* prtMaxLatency) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInputMaxLatency(DWORD dwInputStreamIndex,
                                                       REFERENCE_TIME rtMaxLatency) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
  virtual HRESULT STDMETHODCALLTYPE Discontinuity(DWORD dwInputStreamIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE AllocateStreamingResources() = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeStreamingResources() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD dwInputStreamIndex, DWORD* pdwFlags) = 0;
  // The object may keep a reference to pBuffer after returning, so the caller must not refill the
  // buffer until that reference is released.
  virtual HRESULT STDMETHODCALLTYPE ProcessInput(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer,
                                                 DWORD dwFlags, REFERENCE_TIME rtTimestamp,
                                                 REFERENCE_TIME rtTimelength) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                                                  DMO_OUTPUT_DATA_BUFFER* pOutputBuffers,
                                                  DWORD* pdwStatus) = 0;
  // Nonzero takes the object's lock and zero releases it, so calls must come in pairs.
  virtual HRESULT STDMETHODCALLTYPE Lock(LONG bLock) = 0;

 protected:
  ~IMediaObject() = default;
};

// The alternative to the input and output pair: Process overwrites the caller's ulSize bytes at
// pData with the result, so no second buffer is involved.
struct IMediaObjectInPlace : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME refTimeStart,
                                            DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IMediaObjectInPlace** ppMediaObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLatency(REFERENCE_TIME* pLatencyTime) = 0;

 protected:
  ~IMediaObjectInPlace() = default;
};

// Well-known identifiers, with their published values.
inline constexpr GUID GUID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
// Being inline constexpr, these ids can be included in many source files without a separate
// definition or a library to link.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IMediaBuffer = {
    0x59eff8b9, 0x938c, 0x4a26, {0x82, 0xf2, 0x95, 0xcb, 0x84, 0xcd, 0xc8, 0x37}};
inline constexpr IID IID_IMediaObject = {
    0xd8ad0f58, 0x5494, 0x4102, {0x97, 0xc5, 0xec, 0x79, 0x8e, 0x59, 0xbc, 0xf4}};
inline constexpr IID IID_IMediaObjectInPlace = {
    0x651b9ad0, 0x0fc7, 0x4aa9, {0x95, 0x38, 0xd8, 0x99, 0x31, 0x01, 0x07, 0x41}};
inline constexpr CLSID CLSID_StdComponentCategoriesMgr = {
    0x0002E005, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ICatRegister = {0x0002E012, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

inline constexpr GUID MEDIATYPE_Video = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The first field is the FourCC 'YUY2' in little-endian order (0x59 'Y', 0x55 'U', 0x59 'Y', 0x32
// '2'); the remaining fields are the tail shared by FourCC-based media types.
inline constexpr GUID MEDIASUBTYPE_YUY2 = {
    0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// As formattype, this says pbFormat holds a VIDEOINFOHEADER; the id below stands for
// VIDEOINFOHEADER2, whose bitmap header lies at a different offset.
inline constexpr GUID FORMAT_VideoInfo = {
    0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
inline constexpr GUID FORMAT_VideoInfo2 = {
    0xf72a76A0, 0xeb0a, 0x11d0, {0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
inline constexpr GUID DMOCATEGORY_VIDEO_EFFECT = {
    0xd990ee14, 0x776c, 0x4723, {0xbe, 0x46, 0x3d, 0xa2, 0xf5, 0x6f, 0x10, 0xb9}};
