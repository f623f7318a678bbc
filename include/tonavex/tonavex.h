// Public interface of the Tonavex video effect for hosts: the effect's own interface ITonavex, the
// small control interfaces IFxEnable, IFxHandshake and IFxMerit, and the identifiers a host needs.
#pragma once

#include "tonavex/com_base.h"
#include "tonavex/media_params.h"

// coclass Tonavex
inline constexpr CLSID CLSID_Tonavex = {
    0x3D6A9C41, 0x72B8, 0x4E05, {0x9A, 0x1C, 0x5F, 0x0E, 0x8B, 0x27, 0xD6, 0x13}};
// coclass TonavexPropPage (named by the effect, served by another component)
inline constexpr CLSID CLSID_TonavexPropPage = {
    0x8E41B2D7, 0x0C5A, 0x4F63, {0xB7, 0xE9, 0x2A, 0x6D, 0x14, 0xC0, 0x3F, 0x58}};
// type library ITonavexLib
inline constexpr GUID LIBID_ITonavexLib = {
    0xC27F05E9, 0x8B1D, 0x4A46, {0x93, 0xE2, 0x6B, 0x3A, 0x0D, 0x9F, 0x4C, 0x71}};
// component category of the effect class
inline constexpr GUID CATID_VideoFxPlugin = {
    0x5C2E9F17, 0x8A04, 0x4B63, {0x9D, 0x1E, 0x0F, 0x7A, 0x3B, 0x6C, 0x2E, 0x48}};

inline constexpr IID IID_ITonavex = {
    0xA4E8D136, 0x5F02, 0x4C9B, {0x8D, 0x71, 0x0B, 0x6C, 0x3E, 0x92, 0xF5, 0xA8}};
inline constexpr IID IID_IFxEnable = {
    0x6B1F3A92, 0xD4E7, 0x4805, {0xAC, 0x3B, 0x97, 0xE2, 0x0D, 0x58, 0xC1, 0x6F}};
inline constexpr IID IID_IFxHandshake = {
    0xE05C7B84, 0x1A39, 0x4F6D, {0xB2, 0xE8, 0x4D, 0x91, 0xA6, 0xF0, 0x3C, 0x27}};
inline constexpr IID IID_IFxMerit = {
    0x7D93E1A5, 0x3C60, 0x4B28, {0x9F, 0x47, 0xE8, 0x1B, 0x5D, 0x0A, 0x2C, 0x96}};

// The effect's own interface. Scale is the per cent of every row, counted from the right, that the
// effect processes; Intensity and Variation shape the tone curve; TonavexMap maps one luma byte.
struct ITonavex : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_scale(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_scale(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_property(LONG* plIntensity, LONG* plVariation) = 0;
  virtual HRESULT STDMETHODCALLTYPE set_property(LONG lIntensity, LONG lVariation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TonavexMap(BYTE* pbIndex) = 0;

 protected:
  ~ITonavex() = default;
};

// Turns processing off without breaking the stream.
struct IFxEnable : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetEnabled(DWORD enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnabled(DWORD* pEnabled) = 0;

 protected:
  ~IFxEnable() = default;
};

// Challenge and answer for the host.
struct IFxHandshake : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Answer(DWORD challenge1, DWORD* answer1, DWORD challenge2,
                                          DWORD* answer2) = 0;

 protected:
  ~IFxHandshake() = default;
};

// The merit value of the effect's settings.
struct IFxMerit : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetMerit(DWORD* pMerit) = 0;

 protected:
  ~IFxMerit() = default;
};
