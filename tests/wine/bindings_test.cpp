// The Win32 bindings of the platform interfaces, run under Wine against the real system services.

#include <windows.h>
#include <cpuid.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/lock.h"
#include "tonavex/tonavex.h"
#include "win32_services.h"

namespace fx::platform {
namespace {

// The registry binding is checked by the registry conformance suite that every registry binding
// passes (win32_registry_conformance_test.cpp).

TEST(Win32EnvironmentTest, FollowsGetEnvironmentVariableA) {
  // The name holds '@', which a shell under Wine does not pass on; the process sets it itself.
  const char name[] = "__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_4";
  ASSERT_TRUE(SetEnvironmentVariableA(name, "Software\\Elsewhere"));
  Win32Environment environment;
  char buffer[64];
  EXPECT_EQ(environment.GetVariable(name, buffer, sizeof(buffer)), 18u);
  EXPECT_STREQ(buffer, "Software\\Elsewhere");
  char small[4] = {'x', 'x', 'x', 'x'};
  // A result larger than the buffer means the value did not fit. Here it is 19, the 18 characters
  // plus their terminator, against 4 bytes.
  EXPECT_EQ(environment.GetVariable(name, small, sizeof(small)), 19u);  // the size needed
  SetEnvironmentVariableA(name, nullptr);
  EXPECT_EQ(environment.GetVariable(name, buffer, sizeof(buffer)), 0u);
}

TEST(Win32VersionQueryTest, ReportsAnNtFamilySystem) {
  Win32VersionQuery query;
  OsVersion version;
  ASSERT_TRUE(query.GetVersion(&version));
  EXPECT_EQ(version.platformId, 2u);
  EXPECT_GE(version.major, 5u);
  EXPECT_FALSE(query.GetVersion(nullptr));
}

// ---- fault guard

// The head of the thread's exception-registration chain, which the 32-bit guard pushes a frame on
// and must take off again. x86-64 has no such chain (handlers are found from unwind data): null.
void* SehHead() {
  void* head = nullptr;
#if defined(__i386__)
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
#endif
  return head;
}

// Tells the test how far a block got. The blocks that fault themselves store 1 just before the
// fault and would store again after it, so a final 1 means that the fault ended the block at that
// point.
struct GuardProbe {
  volatile int reached = 0;  // volatile: the store before the fault must happen
  Win32FaultGuard* guard = nullptr;
  bool innerResult = true;
};

void Returns(void* context) noexcept { static_cast<GuardProbe*>(context)->reached = 1; }
void InvalidInstruction(void* context) noexcept {
  static_cast<GuardProbe*>(context)->reached = 1;
  __asm__ volatile("ud2");
  static_cast<GuardProbe*>(context)->reached = 2;
}
void NullRead(void* context) noexcept {
  static_cast<GuardProbe*>(context)->reached = 1;
  volatile int* null = nullptr;
  static_cast<GuardProbe*>(context)->reached = *null;
}
void DivideByZero(void* context) noexcept {
  auto* probe = static_cast<GuardProbe*>(context);
  probe->reached = 1;
  volatile int zero = 0;
  probe->reached = 10 / zero;
}
void NestedFault(void* context) noexcept {
  auto* probe = static_cast<GuardProbe*>(context);
  GuardProbe inner;
  probe->innerResult = probe->guard->Run(InvalidInstruction, &inner);
  probe->reached = inner.reached + 10;
}
// Exceptions that are not processor faults: a software exception, and one that may not be
// continued.
void SoftwareException(void* context) noexcept {
  static_cast<GuardProbe*>(context)->reached = 1;
  RaiseException(0xE0001234, 0, 0, nullptr);
  static_cast<GuardProbe*>(context)->reached = 2;
}
void NoncontinuableException(void* context) noexcept {
  static_cast<GuardProbe*>(context)->reached = 1;
  RaiseException(0xE0005678, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  static_cast<GuardProbe*>(context)->reached = 2;
}
// An x87 fault: division by zero unmasked, raised by the FWAIT after it, with the block's own
// control word still in effect and two values on the register stack.
void X87Fault(void* context) noexcept {
  static_cast<GuardProbe*>(context)->reached = 1;
  const unsigned short unmasked = 0x027B;  // zero divide unmasked
  __asm__ volatile("fldcw %0\n\tfld1\n\tfldz\n\tfld1\n\tfdiv %%st(1), %%st\n\tfwait" ::"m"(unmasked));
  static_cast<GuardProbe*>(context)->reached = 2;
}
// A fault while the x87 register stack holds two loaded values.
void FaultWithTwoLoadedValues(void* context) noexcept {
  static_cast<GuardProbe*>(context)->reached = 1;
  __asm__ volatile("fld1\n\tfldz\n\tud2");
  static_cast<GuardProbe*>(context)->reached = 2;
}
// A fault in the middle of MMX use (every register tagged in use), without EMMS.
__attribute__((target("mmx"))) void FaultDuringMmx(void* context) noexcept {
  static_cast<GuardProbe*>(context)->reached = 1;
  __asm__ volatile("pxor %%mm0, %%mm0\n\tpaddw %%mm0, %%mm1\n\tud2" ::: "mm0", "mm1");
  static_cast<GuardProbe*>(context)->reached = 2;
}

#if defined(__x86_64__)
// An SSE fault: division by zero unmasked in the MXCSR, which the block leaves changed.
void SseFault(void* context) noexcept {
  static_cast<GuardProbe*>(context)->reached = 1;
  const unsigned unmasked = 0x1F80u & ~0x200u;  // zero divide unmasked
  volatile float one = 1.0f, zero = 0.0f;
  float quotient = one;
  __asm__ volatile("ldmxcsr %1\n\tdivss %2, %0" : "+x"(quotient) : "m"(unmasked), "x"(zero));
  static_cast<GuardProbe*>(context)->reached = 2 + static_cast<int>(quotient);
}
#endif

unsigned ReadMxcsr() {
  unsigned mxcsr = 0;
#if defined(__x86_64__)
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
#endif
  return mxcsr;
}

struct X87State {
  unsigned short control;
  unsigned short status;
  unsigned short tags;
};

X87State ReadX87State() {
  // In 32-bit protected mode FNSTENV stores seven 32-bit words, 28 bytes. The control, status and
  // tag words are the low halves of the first three, which is why the results are cut to 16 bits.
  uint32_t environment[7] = {};
  __asm__ volatile("fnstenv %0\n\tfldcw %0" : "+m"(environment));  // FNSTENV masks; FLDCW undoes it
  return {static_cast<unsigned short>(environment[0]), static_cast<unsigned short>(environment[1]),
          static_cast<unsigned short>(environment[2])};
}

struct GuardCase {
  const char* name;
  FaultGuard::Block block;
  bool completes;
  int reached;
};

class Win32FaultGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Win32FaultGuardTest, EndsTheBlockAtAFaultAndRestoresTheHandlerChain) {
  const GuardCase& c = GetParam();
  Win32FaultGuard guard;
  GuardProbe probe;
  probe.guard = &guard;
  void* const before = SehHead();
  const unsigned short controlAtEntry = ReadX87State().control;
  const unsigned mxcsrAtEntry = ReadMxcsr();
  EXPECT_EQ(guard.Run(c.block, &probe), c.completes);
  EXPECT_EQ(probe.reached, c.reached);
  EXPECT_EQ(SehHead(), before);
  // The x87 and MMX state is clean: the control word of the entry, no exception flags, an empty
  // register stack (every tag empty, top 0).
  const X87State x87 = ReadX87State();
  EXPECT_EQ(x87.control, controlAtEntry);
  EXPECT_EQ(x87.status & 0x38FF, 0);
  EXPECT_EQ(x87.tags, 0xFFFF);
  EXPECT_EQ(ReadMxcsr(), mxcsrAtEntry);  // 64-bit: the SSE control and status as at entry
  // The guard serves again after a fault.
  GuardProbe second;
  EXPECT_FALSE(guard.Run(InvalidInstruction, &second));
  EXPECT_EQ(SehHead(), before);
}

const GuardCase kGuardCases[] = {
    GuardCase{"returns", Returns, true, 1},
    GuardCase{"invalid_instruction", InvalidInstruction, false, 1},
    GuardCase{"null_read", NullRead, false, 1},
    GuardCase{"divide_by_zero", DivideByZero, false, 1},
    GuardCase{"software_exception", SoftwareException, false, 1},
    GuardCase{"noncontinuable_exception", NoncontinuableException, false, 1},
    GuardCase{"x87_fault", X87Fault, false, 1},
    GuardCase{"two_loaded_values", FaultWithTwoLoadedValues, false, 1},
    GuardCase{"fault_during_mmx", FaultDuringMmx, false, 1},
#if defined(__x86_64__)
    GuardCase{"sse_fault", SseFault, false, 1},
#endif
    // the inner guard catches; the outer block goes on
    GuardCase{"nested", NestedFault, true, 11},
};

INSTANTIATE_TEST_SUITE_P(Blocks, Win32FaultGuardTest, ::testing::ValuesIn(kGuardCases),
                         [](const ::testing::TestParamInfo<GuardCase>& c) { return std::string(c.param.name); });

TEST(Win32FaultGuardNestingTest, InnerGuardReportsItsOwnFault) {
  Win32FaultGuard guard;
  GuardProbe probe;
  probe.guard = &guard;
  EXPECT_TRUE(guard.Run(NestedFault, &probe));
  EXPECT_FALSE(probe.innerResult);
}

// ---- locks

struct LockContender {
  OwnerLock* lock = nullptr;
  volatile LONG entered = 0;
};

// Runs while the test holds the lock. The first Leave must not release another thread's hold; the
// Enter then blocks until the test has left as often as it entered. The thread ends right after,
// so its handle serves as the signal that it got in.
DWORD WINAPI ContendForOwnerLock(void* context) {
  auto* c = static_cast<LockContender*>(context);
  c->lock->Leave();  // not the holder: nothing happens
  c->lock->Enter();
  InterlockedExchange(&c->entered, 1);
  c->lock->Leave();
  return 0;
}

TEST(Win32LockTest, OwnerLockIsRecursiveAndOnlyItsHolderLeavesIt) {
  OwnerLock lock;
  lock.Enter();
  lock.Enter();
  LockContender contender;
  contender.lock = &lock;
  HANDLE thread = CreateThread(nullptr, 0, &ContendForOwnerLock, &contender, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The other thread's Leave did not release it, and one of two Leaves does not either.
  EXPECT_EQ(WaitForSingleObject(thread, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  lock.Leave();
  EXPECT_EQ(WaitForSingleObject(thread, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(contender.entered, 0);
  lock.Leave();
  EXPECT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(contender.entered, 1);
  CloseHandle(thread);
  lock.Leave();  // not held any more: nothing happens
  Lock plain;
  { LockGuard guard(plain); }
  plain.lock();
  plain.unlock();
}

// ---- processor

TEST(Win32ProcessorTest, CpuidAndFlagsMatchTheCompilersView) {
  Win32Processor processor;
  // EFLAGS bit 21 can be changed only where CPUID exists, so this must hold before the loop may
  // use the instruction.
  EXPECT_TRUE(processor.CanToggleFlagsBit21());
  for (uint32_t leaf : {0u, 1u, 0x80000000u}) {
    SCOPED_TRACE(leaf);
    uint32_t regs[4] = {};
    processor.Cpuid(leaf, regs);
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, 0, a, b, c, d);
    EXPECT_EQ(regs[0], a);
    if (leaf != 1) {  // leaf 1's EBX holds the APIC id of whichever processor ran it
      EXPECT_EQ(regs[1], b);
    }
    EXPECT_EQ(regs[2], c);
    EXPECT_EQ(regs[3], d);
  }
}

TEST(Win32ProcessorTest, AffinityRoundTripsAndFeatureQueryIsFound) {
  Win32Processor processor;
  ProcessorMask mask = 0;
  ASSERT_TRUE(processor.GetAffinity(&mask));
  ASSERT_NE(mask, 0u);
  // Keeps only the lowest set bit, since adding 1 to the complement gives the negative of the
  // mask: 12 (1100) and its negative share only 4 (0100).
  const ProcessorMask lowest = mask & (~mask + 1);
  ASSERT_TRUE(processor.SetAffinity(lowest));
  processor.YieldTimeSlice();
  ProcessorMask now = 0;
  ASSERT_TRUE(processor.GetAffinity(&now));
  EXPECT_EQ(now, lowest);
  ASSERT_TRUE(processor.SetAffinity(mask));
  ASSERT_TRUE(processor.GetAffinity(&now));
  EXPECT_EQ(now, mask);
  EXPECT_FALSE(processor.SetAffinity(0));

  bool present = false;
  ASSERT_TRUE(processor.LookUpProcessorFeature(kFeatureSseInstructions, &present));
  EXPECT_EQ(present, IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0);
}

struct InstructionRun {
  Win32Processor* processor;
  TestInstruction instruction;
};

void RunInstruction(void* context) noexcept {
  auto* run = static_cast<InstructionRun*>(context);
  run->processor->ExecuteTest(run->instruction);
}

TEST(Win32ProcessorTest, ExecutionTestsRunWhereCpuidPromisesTheInstruction) {
  unsigned a = 0, b = 0, c = 0, d1 = 0;
  __cpuid(1, a, b, c, d1);
  struct Row {
    TestInstruction instruction;
    bool promised;
  };
  const Row rows[] = {
      {TestInstruction::kPaddq, (d1 & bit_SSE2) != 0}, {TestInstruction::kOrps, (d1 & bit_SSE) != 0},
      {TestInstruction::kPrefetchT0, (d1 & bit_SSE) != 0}, {TestInstruction::kEmms, (d1 & bit_MMX) != 0},
      {TestInstruction::kCmove, (d1 & bit_CMOV) != 0}, {TestInstruction::kFcmovb, (d1 & bit_CMOV) != 0},
      {TestInstruction::kRdtsc, (d1 & (1u << 4)) != 0}  // TSC,
  };
  Win32Processor processor;
  Win32FaultGuard guard;
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.instruction));
    ASSERT_TRUE(row.promised);
    InstructionRun run{&processor, row.instruction};
    EXPECT_TRUE(guard.Run(RunInstruction, &run));
  }
  // The 3DNow! tests may fault on this processor; the guard survives them either way.
  for (TestInstruction instruction : {TestInstruction::kPswapd, TestInstruction::kPrefetch3dNow}) {
    InstructionRun run{&processor, instruction};
    guard.Run(RunInstruction, &run);
  }
  SUCCEED();
}

// ---- COM runtime

class CountingUnknown : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++count); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--count); }
  virtual ~CountingUnknown() = default;
  // The 1 is the test's own hold. The object lives on the stack and Release never deletes it, so
  // the count is purely a record of calls.
  long count = 1;
};

TEST(Win32ComRuntimeTest, CopiesAndFreesMediaTypesInTaskMemory) {
  Win32ComRuntime com;
  void* block = com.TaskAlloc(64);
  ASSERT_NE(block, nullptr);
  com.TaskFree(block);

  CountingUnknown unknown;
  BYTE format[88];
  // 7 is odd, so all 88 bytes differ modulo 256 and a shifted or partly copied block shows up:
  // byte 37 is 259, stored as 3.
  for (size_t i = 0; i < sizeof(format); ++i) format[i] = static_cast<BYTE>(i * 7);
  DMO_MEDIA_TYPE source{};
  source.majortype = MEDIATYPE_Video;
  source.subtype = MEDIASUBTYPE_YUY2;
  source.bFixedSizeSamples = TRUE;
  source.lSampleSize = 1234;
  source.formattype = FORMAT_VideoInfo;
  source.pUnk = &unknown;
  source.cbFormat = sizeof(format);
  source.pbFormat = format;

  DMO_MEDIA_TYPE copy{};
  ASSERT_EQ(com.CopyMediaType(&copy, &source), S_OK);
  EXPECT_TRUE(IsEqualGUID(copy.majortype, MEDIATYPE_Video));
  EXPECT_TRUE(IsEqualGUID(copy.subtype, MEDIASUBTYPE_YUY2));
  EXPECT_TRUE(IsEqualGUID(copy.formattype, FORMAT_VideoInfo));
  EXPECT_EQ(copy.lSampleSize, 1234u);
  EXPECT_EQ(copy.cbFormat, sizeof(format));
  ASSERT_NE(copy.pbFormat, nullptr);
  // FreeMediaType returns the format block to the task allocator, so the copy needs a block of its
  // own. Sharing the pointer would hand a stack array to that allocator.
  EXPECT_NE(copy.pbFormat, format);
  EXPECT_EQ(std::memcmp(copy.pbFormat, format, sizeof(format)), 0);
  EXPECT_EQ(copy.pUnk, &unknown);
  EXPECT_EQ(unknown.count, 2);
  EXPECT_EQ(com.FreeMediaType(&copy), S_OK);
  EXPECT_EQ(unknown.count, 1);
}

// ---- registration runtime, on the module's own resources

class Win32RegistrationRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("Tonavex.dll");
    ASSERT_NE(module_, nullptr);
    runtime_ = new Win32RegistrationRuntime(module_);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed, so both members may still be null. The
    // runtime was built on the module handle and goes before the module is unloaded.
    delete runtime_;
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  Win32RegistrationRuntime* runtime_ = nullptr;
};

TEST_F(Win32RegistrationRuntimeTest, ReadsStringsPathAndResourcesOfTheModule) {
  char text[512];
  // The count leaves out the terminator: 7 letters, a space and 6 letters make 14. WidenAnsi below
  // counts the terminator as well and returns 15 for the same text.
  EXPECT_EQ(runtime_->LoadString(102, text, sizeof(text)), 14);
  EXPECT_STREQ(text, "Norvale Velura");
  EXPECT_EQ(runtime_->LoadString(101, text, sizeof(text)), 0);
  WCHAR wide[32];
  EXPECT_EQ(runtime_->WidenAnsi("Norvale Velura", wide, 32), 15);
  EXPECT_EQ(std::wstring(wide), L"Norvale Velura");
  EXPECT_EQ(runtime_->WidenAnsi("Norvale Velura", wide, 4), 0);

  char path[260];
  const uint32_t length = runtime_->GetModuleFileName(path, sizeof(path));
  // "Tonavex.dll" has 11 characters. The path must be longer, so that a directory comes before the
  // name and `length - 11` below cannot go under zero.
  ASSERT_GT(length, 11u);
  EXPECT_EQ(length, std::strlen(path));
  EXPECT_STRCASEEQ(path + length - 11, "Tonavex.dll");

  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(runtime_->FindModuleResource("REGISTRY", 101, &data, &size), S_OK);
  ASSERT_GT(size, 6u);
  EXPECT_EQ(std::memcmp(data, "HKCR\r\n", 6), 0);
  // The type exists but the name does not: ERROR_RESOURCE_NAME_NOT_FOUND. An unknown type gives
  // 1813, ERROR_RESOURCE_TYPE_NOT_FOUND, instead.
  EXPECT_EQ(runtime_->FindModuleResource("REGISTRY", 999, &data, &size), HresultFromWin32(1814));
  EXPECT_EQ(runtime_->FindModuleResource("NOSUCHTYPE", 101, &data, &size), HresultFromWin32(1813));
  // `data` held the pointer from the successful lookup, so null shows that a failed one clears it.
  EXPECT_EQ(data, nullptr);
}

TEST_F(Win32RegistrationRuntimeTest, LoadsTheTypeLibraryOfTheModuleFile) {
  char path[260];
  ASSERT_GT(runtime_->GetModuleFileName(path, sizeof(path)), 0u);
  TypeLibrary* library = nullptr;
  ASSERT_EQ(runtime_->LoadTypeLib(path, &library), S_OK);
  TypeLibAttributes attributes{};
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes.guid, LIBID_ITonavexLib));
  EXPECT_EQ(attributes.majorVersion, 1);
  EXPECT_EQ(attributes.minorVersion, 0);
  EXPECT_EQ(attributes.lcid, 0u);
  EXPECT_EQ(attributes.sysKind, kSysWin32);
  library->Release();

  // Starts as a non-null dummy, so the null expected below can come only from the failed call.
  TypeLibrary* none = reinterpret_cast<TypeLibrary*>(1);
  EXPECT_TRUE(FAILED(runtime_->LoadTypeLib("C:\\no\\such\\file.tlb", &none)));
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(runtime_->LookUpUnRegisterTypeLib());
}

TEST_F(Win32RegistrationRuntimeTest, CategoryManagerIsAvailable) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  CategoryRegistrar* manager = nullptr;
  ASSERT_EQ(runtime_->CreateCategoryManager(&manager), S_OK);
  ASSERT_NE(manager, nullptr);
  // Released before CoUninitialize, after which the interface may no longer be called.
  manager->Release();
  CoUninitialize();
}

}  // namespace
}  // namespace fx::platform
