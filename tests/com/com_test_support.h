// Helpers of the COM conformance tests: the fake platform services a test runs on, reference-count
// and interface checks that name the caller's line, and a counting outer object for aggregation.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "fake_com_runtime.h"
#include "fake_environment.h"
#include "fake_processor.h"
#include "fake_registry.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "settings/registry_root.h"
#include "tonavex/tonavex.h"

namespace fx::test {

// A value no call may leave in an out parameter it failed to fill.
inline void* const kSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0xdeadbeefu));

// The settings key of the effect with the default registry root.
inline constexpr char kTonavexKeyPath[] = "Software\\Norvale\\Mira5\\Tonavex";

// The fakes of every platform service, installed for the object's lifetime: an in-memory registry,
// an environment without variables, an NT-family version, a processor with MMX and task memory that
// keeps count of its blocks.
class FakeServices {
 public:
  FakeServices() : processor_(guard_), scope_(Make()) {
    settings::ResetRegistryRootForTesting();
    SetMmx(true);
  }
  ~FakeServices() { settings::ResetRegistryRootForTesting(); }
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  // Leaf 1 with or without the MMX bit (EDX bit 23), under a genuine vendor string.
  // A processor whose CPUID claims MMX (EDX bit 23) and SSE2 (EDX bit 26) as asked.
  void SetMmx(bool mmx, bool sse2 = true) {
    processor_.SetVendor("GenuineIntel");
    processor_.SetLeaf(0, 1, 0, 0, 0);
    processor_.SetVendor("GenuineIntel");
    processor_.SetLeaf(1, 0x00000F29, 0, 0, (mmx ? (1u << 23) : 0u) | (sse2 ? (1u << 26) : 0u));
  }

  // Then also AVX2 (leaf 7 EBX bit 5), with OSXSAVE and AVX in leaf 1's ECX and the operating
  // system saving the SSE and AVX state (XCR0 bits 1 and 2).
  void SetAvx2() {
    uint32_t leaf1[4] = {};
    processor_.Cpuid(1, leaf1);
    processor_.SetLeaf(0, 7, 0, 0, 0);
    processor_.SetVendor("GenuineIntel");
    processor_.SetLeaf(1, leaf1[0], leaf1[1], (1u << 27) | (1u << 28), leaf1[3]);
    processor_.SetLeaf(7, 0, 1u << 5, 0, 0);
    processor_.SetExtendedControl(0, 0x7);
  }

  platform::FakeRegistry& Registry() { return registry_; }
  platform::FakeEnvironment& Environment() { return environment_; }
  platform::FakeComRuntime& Com() { return com_; }
  platform::FakeProcessor& Processor() { return processor_; }

 private:
  platform::Services Make() {
    platform::Services services;
    services.registry = &registry_;
    services.environment = &environment_;
    services.version = &version_;
    services.processor = &processor_;
    services.faultGuard = &guard_;
    services.com = &com_;
    return services;
  }

  platform::FakeRegistry registry_;
  platform::FakeEnvironment environment_;
  platform::FakeVersion version_;
  platform::FakeFaultGuard guard_;
  platform::FakeProcessor processor_;
  platform::FakeComRuntime com_;
  platform::ScopedServices scope_;
};

// AddRef, then the count that Release reports must be `expected`.
inline void ExpectRefAt(IUnknown* object, ULONG expected, int line) {
  SCOPED_TRACE(testing::Message() << "ExpectRef called from line " << line);
  object->AddRef();
  EXPECT_EQ(object->Release(), expected);
}
#define EXPECT_REF(object, expected) ::fx::test::ExpectRefAt((object), (expected), __LINE__)

// QueryInterface for `iid` succeeds and gives a pointer, or fails with E_NOINTERFACE and nulls the
// out parameter.
inline void CheckInterfaceAt(IUnknown* object, const IID& iid, bool supported, int line) {
  SCOPED_TRACE(testing::Message() << "CheckInterface called from line " << line);
  void* out = kSentinel;
  const HRESULT hr = object->QueryInterface(iid, &out);
  if (supported) {
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out, kSentinel);
    static_cast<IUnknown*>(out)->Release();
  } else {
    EXPECT_EQ(hr, E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
}
#define CHECK_INTERFACE(object, iid, supported) ::fx::test::CheckInterfaceAt((object), (iid), (supported), __LINE__)

// An outer object for aggregation: it counts its references, answers IUnknown itself and hands
// every other request to the inner unknown it was given.
class CountingOuter final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override {
    ++queries;
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (inner == nullptr) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return inner->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return --refs; }

  std::atomic<ULONG> refs{1};
  int queries = 0;
  IUnknown* inner = nullptr;
};

// Reads a REG_DWORD of the settings key through the registry the test installed, from the hive the
// settings use; false when it is absent or not a DWORD.
bool ReadStoredDword(platform::Registry& registry, const char* name, uint32_t* value);
// Writes a value of any type into the settings key of the hive the settings use.
void WriteStoredValue(platform::Registry& registry, const char* name, uint32_t type, const void* data,
                      uint32_t size);
inline void WriteStoredDword(platform::Registry& registry, const char* name, uint32_t value) {
  WriteStoredValue(registry, name, platform::kRegDword, &value, sizeof value);
}

// A YUY2 media type with a VIDEOINFOHEADER format block for a frame of width × height pixels.
class Yuy2Type {
 public:
  Yuy2Type(int32_t width, int32_t height);
  Yuy2Type(const Yuy2Type&) = delete;
  Yuy2Type& operator=(const Yuy2Type&) = delete;
  const DMO_MEDIA_TYPE* Get() const { return &type_; }

 private:
  std::vector<BYTE> format_;
  DMO_MEDIA_TYPE type_{};
};

// Sets the input and output type of `object` to YUY2 frames of width × height.
void Negotiate(IMediaObject* object, int32_t width, int32_t height);

// Bytes of a test frame, the same on every run for one seed.
std::vector<BYTE> PatternFrame(size_t bytes, uint32_t seed);

}  // namespace fx::test
