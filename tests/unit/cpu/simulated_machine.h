// A simulated processor installed as the platform's processor and fault guard for one test, and
// the register contents of a few processors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_processor.h"
#include "platform/services.h"

namespace fx::cpu::testing {

// Leaf 1 EDX and extended EDX bits.
inline constexpr uint32_t kEdxTsc = 1u << 4;
inline constexpr uint32_t kEdxCmov = 1u << 15;
inline constexpr uint32_t kEdxMmx = 1u << 23;
inline constexpr uint32_t kEdxSse = 1u << 25;
inline constexpr uint32_t kEdxSse2 = 1u << 26;
inline constexpr uint32_t kEdxHtt = 1u << 28;
inline constexpr uint32_t kExtCmov = 1u << 15;
inline constexpr uint32_t kExtMmxExt = 1u << 22;
inline constexpr uint32_t kExtMmx = 1u << 23;
inline constexpr uint32_t kExt3dNowExt = 1u << 30;
inline constexpr uint32_t kExt3dNow = 1u << 31;

// What CPUID answers.
struct CpuScript {
  const char* vendor;
  uint32_t maxStdLeaf;
  uint32_t signature;
  uint32_t leaf1Ebx;  // bits 24-31 come from the processor the caller runs on
  uint32_t leaf1Edx;
  uint32_t maxExtLeaf;
  uint32_t extSignature;
  uint32_t extEdx;
};

// Family 15 model 2, two logical processors per package.
inline constexpr CpuScript kIntelP4Ht = {
    "GenuineIntel", 2, 0x0F29, 0x00020800,
    kEdxMmx | kEdxSse | kEdxSse2 | kEdxHtt | kEdxTsc | kEdxCmov, 0x80000004, 0, 0};
// Family 6 model 6, generation 7.
inline constexpr CpuScript kAthlon = {
    "AuthenticAMD", 1, 0x0662, 0,
    kEdxMmx | kEdxSse | kEdxTsc | kEdxCmov, 0x80000008, 0x0762,
    kExtMmx | kExtMmxExt | kExt3dNow | kExt3dNowExt | kExtCmov};

inline void Load(platform::FakeProcessor& processor, const CpuScript& cpu) {
  processor.SetLeaf(0, cpu.maxStdLeaf, 0, 0, 0);
  processor.SetVendor(cpu.vendor);
  processor.SetLeaf(1, cpu.signature, cpu.leaf1Ebx, 0, cpu.leaf1Edx);
  processor.SetLeaf(0x80000000u, cpu.maxExtLeaf, 0, 0, 0);
  processor.SetLeaf(0x80000001u, cpu.extSignature, 0, 0, cpu.extEdx);
}

// Names a parameterised case after the `name` field of its row.
template <typename Row>
std::string CaseName(const ::testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

class SimulatedMachine {
 public:
  SimulatedMachine() : services_(WithFakes(GetServicesCopy(), processor, guard)) {}

  platform::FakeFaultGuard guard;
  platform::FakeProcessor processor{guard};

 private:
  static platform::Services GetServicesCopy() { return platform::GetServices(); }
  static platform::Services WithFakes(platform::Services services, platform::FakeProcessor& processor,
                                      platform::FakeFaultGuard& guard) {
    services.processor = &processor;
    services.faultGuard = &guard;
    return services;
  }

  platform::ScopedServices services_;
};

}  // namespace fx::cpu::testing
