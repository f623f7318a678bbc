// The object wrappers and the interface map, on a small probe class whose hooks count their calls
// and play with the reference count the way a careless subclass might.
#include <gtest/gtest.h>

#include <ostream>

#include "com/com_test_support.h"
#include "server/com_object.h"
#include "com/interface_map.h"
#include "server/module.h"

namespace {

constexpr IID IID_IProbeFirst = {0x1A2B3C4D, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr IID IID_IProbeSecond = {0x1A2B3C4D, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
// Left out of CProbe's interface list, so every query for it has to be refused.
constexpr IID IID_IProbeUnlisted = {0x1A2B3C4D, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

struct IProbeFirst : IUnknown {
  virtual int STDMETHODCALLTYPE First() = 0;

 protected:
  // Protected and not virtual: deleting through an interface pointer does not compile, which
  // leaves Release as the way to end an object.
  ~IProbeFirst() = default;
};

struct IProbeSecond : IUnknown {
  virtual int STDMETHODCALLTYPE Second() = 0;

 protected:
  ~IProbeSecond() = default;
};

}  // namespace

// A specialization has to stand in a namespace enclosing its template, so the unnamed namespace is
// closed around these two. They tie each probe interface to the IID that the interface map
// compares.
template <>
struct fx::com::FxIid<IProbeFirst> {
  static constexpr const IID* value = &IID_IProbeFirst;
};
template <>
struct fx::com::FxIid<IProbeSecond> {
  static constexpr const IID* value = &IID_IProbeSecond;
};

namespace {

using fx::server::CFxAggObject;
using fx::server::CFxObject;
using fx::server::FxCreateInstance;
using fx::server::FxModule;
using fx::test::CountingOuter;
using fx::test::kSentinel;

// What the probe's hooks do and what they saw.
struct ProbeScript {
  bool constructed = true;
  HRESULT finalConstructResult = S_OK;
  int finalConstructs = 0;
  int finalReleases = 0;
  int destructions = 0;
  // Minus one stands for a hook that has not run; a real lock count replaces it.
  LONG lockAtFinalRelease = -1;
  LONG lockAtDestruction = -1;
};
// Kept outside the object so that the tests can still read what the destructor recorded after the
// object is gone.
ProbeScript g_probe;

// Both bases bring their own IUnknown, and the class leaves its three methods to the wrappers that
// derive from it. The order of the list matters: the first entry supplies the object's identity.
class CProbe : public IProbeFirst, public IProbeSecond {
 public:
  using Interfaces = fx::com::FxInterfaceList<IProbeFirst, IProbeSecond>;

  virtual ~CProbe() {
    ++g_probe.destructions;
    // The lock must still be held here, because a count of zero would allow the module to be
    // unloaded while its destructor is running.
    g_probe.lockAtDestruction = FxModule().LockCount();
  }

  // False makes creation end in E_OUTOFMEMORY before either hook is called.
  bool Constructed() const noexcept { return g_probe.constructed; }
  // An AddRef/Release pair here must not destroy the unfinished object.
  HRESULT FinalConstruct() noexcept {
    ++g_probe.finalConstructs;
    // The cast picks one of the two IUnknown bases; a bare AddRef would be ambiguous. Without
    // protection by the wrapper the count would go from 0 to 1 and back to 0, and the object would
    // be deleted inside its own hook.
    static_cast<IProbeFirst*>(this)->AddRef();
    static_cast<IProbeFirst*>(this)->Release();
    return g_probe.finalConstructResult;
  }
  // Nor may one here start a second destruction.
  void FinalRelease() noexcept {
    ++g_probe.finalReleases;
    g_probe.lockAtFinalRelease = FxModule().LockCount();
    static_cast<IProbeSecond*>(this)->AddRef();
    static_cast<IProbeSecond*>(this)->Release();
  }

  int STDMETHODCALLTYPE First() noexcept override { return 1; }
  int STDMETHODCALLTYPE Second() noexcept override { return 2; }
};

class ObjectWrapperTest : public testing::Test {
 protected:
  void SetUp() override {
    g_probe = ProbeScript{};
    // The module is shared by all tests in the process, so lock counts are compared with this
    // starting value and not with zero. TearDown then catches any object that a test left alive.
    lockAtStart_ = FxModule().LockCount();
  }
  void TearDown() override { EXPECT_EQ(FxModule().LockCount(), lockAtStart_); }

  LONG lockAtStart_ = 0;
};

TEST_F(ObjectWrapperTest, PlainObjectCountsAndDestroysOnce) {
  void* out = kSentinel;
  ASSERT_EQ((FxCreateInstance<CProbe>(nullptr, IID_IProbeSecond, &out)), S_OK);
  // A cast from void* does not adjust the address, so the pointer must already be the interface
  // that was asked for, not the start of the object.
  auto* second = static_cast<IProbeSecond*>(out);
  EXPECT_EQ(second->Second(), 2);
  EXPECT_EQ(g_probe.finalConstructs, 1);
  EXPECT_EQ(FxModule().LockCount(), lockAtStart_ + 1);
  EXPECT_REF(second, 1u);

  IProbeFirst* first = nullptr;
  ASSERT_EQ(second->QueryInterface(IID_IProbeFirst, reinterpret_cast<void**>(&first)), S_OK);
  EXPECT_EQ(first->First(), 1);
  // Taken through first but seen through second: both interfaces share one count.
  EXPECT_REF(second, 2u);
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(g_probe.finalReleases, 0);

  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(g_probe.finalReleases, 1);
  EXPECT_EQ(g_probe.destructions, 1);
  // The lock is given back after FinalRelease and the destructors.
  EXPECT_EQ(g_probe.lockAtFinalRelease, lockAtStart_ + 1);
  EXPECT_EQ(g_probe.lockAtDestruction, lockAtStart_ + 1);
}

TEST_F(ObjectWrapperTest, IdentityIsTheFirstRowFromEveryInterface) {
  IUnknown* unknown = nullptr;
  ASSERT_EQ((FxCreateInstance<CProbe>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown))), S_OK);
  IProbeFirst* first = nullptr;
  IProbeSecond* second = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IProbeFirst, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(unknown->QueryInterface(IID_IProbeSecond, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(first), unknown);
  // The two interfaces have different IUnknown addresses, yet each must answer IID_IUnknown with
  // the same pointer, since COM clients compare objects by it.
  for (IUnknown* itf : {static_cast<IUnknown*>(first), static_cast<IUnknown*>(second), unknown}) {
    IUnknown* identity = nullptr;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, unknown);
    identity->Release();
    CHECK_INTERFACE(itf, IID_IProbeUnlisted, false);
    CHECK_INTERFACE(itf, IID_IDispatch, false);
    EXPECT_EQ(itf->QueryInterface(IID_IProbeFirst, nullptr), E_POINTER);
  }
  first->Release();
  second->Release();
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(g_probe.finalReleases, 1);
}

// Every way creation can fail after the object was built: the result is passed on, the out pointer
// is null, and the object is destroyed with FinalRelease run once.
struct FailedCreation {
  const char* name;
  HRESULT finalConstructResult;
  const IID* iid;
  HRESULT expected;
};
void PrintTo(const FailedCreation& c, std::ostream* os) { *os << c.name; }

// The base fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FailedCreationTest : public ObjectWrapperTest, public testing::WithParamInterface<FailedCreation> {};

TEST_P(FailedCreationTest, DestroysTheObjectOnce) {
  g_probe.finalConstructResult = GetParam().finalConstructResult;
  for (bool aggregated : {false, true}) {
    SCOPED_TRACE(aggregated ? "aggregated" : "plain");
    // SetUp runs once for both passes, so the counts are cleared here.
    g_probe.finalReleases = 0;
    g_probe.destructions = 0;
    CountingOuter outer;
    void* out = kSentinel;
    // The aggregated form refuses any other IID before it builds an object, and this test needs
    // one that was built.
    const IID& iid = aggregated ? IID_IUnknown : *GetParam().iid;
    const HRESULT hr = FxCreateInstance<CProbe>(aggregated ? &outer : nullptr, iid, &out);
    // Only the UnlistedInterface row gets here: its FinalConstruct succeeds and IUnknown is
    // available, so creation works. The Release below destroys the object, so the counts after the
    // branches hold for both outcomes.
    if (aggregated && GetParam().iid != &IID_IUnknown && GetParam().finalConstructResult == S_OK) {
      // The aggregated form is always asked for IUnknown, which it has.
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
    } else {
      EXPECT_EQ(hr, GetParam().expected);
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(g_probe.finalReleases, 1);
    EXPECT_EQ(g_probe.destructions, 1);
    // Neither a failed creation nor a finished one may leave a reference on the outer object.
    EXPECT_EQ(outer.refs.load(), 1u);
  }
}

// S_FALSE passes the SUCCEEDED test, yet creation must treat any result but S_OK as a failure and
// hand it back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, FailedCreationTest,
                         testing::Values(FailedCreation{"FinalConstructFails", E_FAIL, &IID_IProbeFirst, E_FAIL},
                                         FailedCreation{"FinalConstructSFalse", S_FALSE, &IID_IProbeFirst, S_FALSE},
                                         FailedCreation{"UnlistedInterface", S_OK, &IID_IProbeUnlisted,
                                                        E_NOINTERFACE}),
                         [](const testing::TestParamInfo<FailedCreation>& p) { return p.param.name; });

TEST_F(ObjectWrapperTest, UnconstructedObjectIsFreedWithoutHooks) {
  g_probe.constructed = false;
  for (IUnknown* outer : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(new CountingOuter)}) {
    SCOPED_TRACE(outer != nullptr ? "aggregated" : "plain");
    g_probe.destructions = 0;
    void* out = kSentinel;
    EXPECT_EQ((FxCreateInstance<CProbe>(outer, IID_IUnknown, &out)), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_probe.finalConstructs, 0);
    EXPECT_EQ(g_probe.finalReleases, 0);
    // The hooks are skipped, but the C++ destructor still has to run so that the memory is freed.
    EXPECT_EQ(g_probe.destructions, 1);
    // The outer object's Release only counts, so the test deletes it, through its own type; for
    // the plain pass this deletes null.
    delete static_cast<CountingOuter*>(outer);
  }
}

TEST_F(ObjectWrapperTest, AggregateForwardsToTheOuterObject) {
  CountingOuter outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ((FxCreateInstance<CProbe>(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner))), S_OK);
  // Stored without AddRef. The outer count also stays at 1, because references held both ways
  // would keep the pair alive forever.
  outer.inner = inner;
  EXPECT_EQ(outer.refs.load(), 1u);
  EXPECT_EQ(FxModule().LockCount(), lockAtStart_ + 1);
  EXPECT_REF(inner, 1u);

  // The inner unknown answers IUnknown with itself.
  IUnknown* self = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
  EXPECT_EQ(self, inner);
  EXPECT_EQ(self->Release(), 1u);

  // Interfaces come from the contained object; their references go to the outer object.
  IProbeFirst* first = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IProbeFirst, reinterpret_cast<void**>(&first)), S_OK);
  EXPECT_EQ(first->First(), 1);
  EXPECT_EQ(outer.refs.load(), 2u);
  // AddRef through first takes the outer count from 2 to 3, and Release reports 2 again; the inner
  // unknown's own count stays at 1.
  EXPECT_REF(first, 2u);
  EXPECT_REF(inner, 1u);

  // Their QueryInterface asks the outer object: IUnknown is the outer's identity.
  IUnknown* identity = nullptr;
  const int queriesBefore = outer.queries;
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, &outer);
  // One more query proves that the request went through the outer object and was not answered by
  // the contained one.
  EXPECT_EQ(outer.queries, queriesBefore + 1);
  identity->Release();
  IProbeSecond* second = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_IProbeSecond, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(second->Second(), 2);
  // One for the test, one for first and one for second; the reference of identity is already
  // returned.
  EXPECT_EQ(outer.refs.load(), 3u);
  second->Release();
  CHECK_INTERFACE(first, IID_IProbeUnlisted, false);
  CHECK_INTERFACE(inner, IID_IDispatch, false);

  // Where the outer object fails, the contained object's own map still answers.
  outer.inner = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_IProbeSecond, reinterpret_cast<void**>(&second)), S_OK);
  second->Release();

  // The interfaces go before the inner unknown, whose last Release destroys the contained object
  // they point into.
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(outer.refs.load(), 1u);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(g_probe.finalReleases, 1);
  EXPECT_EQ(g_probe.destructions, 1);
  EXPECT_EQ(outer.refs.load(), 1u);
}

TEST_F(ObjectWrapperTest, AggregateIsOnlyHandedOutAsItsInnerUnknown) {
  CountingOuter outer;
  void* out = kSentinel;
  EXPECT_EQ((CFxAggObject<CProbe>::CreateInstance(&outer, IID_IProbeFirst, &out)), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  // No destruction means that the request was refused before a probe was built, not built and
  // thrown away.
  EXPECT_EQ(g_probe.destructions, 0);
  EXPECT_EQ((CFxObject<CProbe>::CreateInstance(IID_IUnknown, nullptr)), E_POINTER);
  EXPECT_EQ((CFxAggObject<CProbe>::CreateInstance(&outer, IID_IUnknown, nullptr)), E_POINTER);
  EXPECT_EQ(g_probe.destructions, 0);
}

}  // namespace
