// COM conformance of the module: the class factory behind DllGetClassObject, the lock count behind
// DllCanUnloadNow, plain and aggregated Tonavex objects with their interface map and identity.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "com/com_test_support.h"
#include "com/failing_allocator.h"
#include "server/module.h"

namespace {

using fx::platform::RegOp;
using fx::server::FxModule;
using fx::test::CountingOuter;
using fx::test::kSentinel;

// Drives the module the way a COM host does: it asks for the class factory, creates plain and
// aggregated objects, and checks result codes, reference counts and the module's lock count at
// each stage. The fake registry serves as a witness for construction and destruction, since an
// object reads its settings when it is built and writes three values when it goes away. The
// fixture ends each test by requiring that the module can be unloaded, so a test must release its
// outside references and server locks.
constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Every interface of the effect's map, in query order.
const IID* const kSupported[] = {&IID_ITonavex,    &IID_IMediaObject,    &IID_IMediaObjectInPlace,
                                 &IID_IFxEnable,   &IID_ISpecifyPropertyPages, &IID_IMediaParamInfo,
                                 &IID_IMediaParams, &IID_IFxHandshake,   &IID_IFxMerit,
                                 &IID_IFxRowKernel};
// Interfaces the effect must refuse, IDispatch first although the type library calls ITonavex dual.
const IID* const kRefused[] = {&IID_IDispatch, &IID_IClassFactory, &IID_IMediaBuffer, &IID_IPersist,
                               &IID_IMarshal,  &IID_IOleObject,    &IID_IPersistStream};

class TonavexComTest : public testing::Test {
 protected:
  void SetUp() override { FxModule().ProcessAttach(nullptr); }
  // The unload check comes before the detach because detaching drops the cached factory. Task
  // memory is counted last, when neither objects nor the factory should hold a block.
  void TearDown() override {
    EXPECT_EQ(FxModule().CanUnloadNow(), S_OK);
    FxModule().ProcessDetach();
    EXPECT_EQ(services_.Com().LiveBlocks(), 0u);
  }

  IClassFactory* GetFactory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(FxModule().GetClassObject(CLSID_Tonavex, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
  }

  // Counts writes logged since the last ClearCalls, or since the test began. Values a test seeds
  // itself land under the same key and would be counted too, so tests that seed clear the log
  // before they count.
  size_t SettingsWrites() const {
    size_t writes = 0;
    for (const auto& call : services_.Registry().Calls()) {
      if (call.op == RegOp::kSetValue && call.path.find("Tonavex") != std::string::npos) ++writes;
    }
    return writes;
  }

  // Mutable because SettingsWrites is const while Registry() is not.
  mutable fx::test::FakeServices services_;
};

TEST_F(TonavexComTest, ClassObjectOfUnknownClassesIsRefused) {
  for (const CLSID* clsid : {&CLSID_TonavexPropPage, &LIBID_ITonavexLib, &GUID_NULL}) {
    void* out = kSentinel;
    EXPECT_EQ(FxModule().GetClassObject(*clsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(FxModule().GetClassObject(CLSID_Tonavex, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(TonavexComTest, FactoryIsBuiltOnceAndShared) {
  // A request for an interface the factory lacks fails but leaves the factory cached.
  void* out = kSentinel;
  EXPECT_EQ(FxModule().GetClassObject(CLSID_Tonavex, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The cached factory alone does not hold the module, otherwise one request would keep it loaded
  // until process detach.
  EXPECT_EQ(FxModule().CanUnloadNow(), S_OK);

  IClassFactory* first = GetFactory();
  IClassFactory* second = GetFactory();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(FxModule().GetClassObject(CLSID_Tonavex, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(first));
  // Three outside references give one lock, not three: the factory locks the module while anyone
  // outside holds it. The lock goes when the count falls from 2 to 1, as the releases below show.
  EXPECT_EQ(FxModule().LockCount(), 1);
  // The class table's own reference and three outside ones.
  EXPECT_REF(first, 4u);

  CHECK_INTERFACE(first, IID_IUnknown, true);
  CHECK_INTERFACE(first, IID_IClassFactory, true);
  for (const IID* iid : {&IID_IDispatch, &IID_IMediaObject, &IID_ITonavex, &IID_IPersist}) {
    CHECK_INTERFACE(first, *iid, false);
  }
  EXPECT_EQ(first->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);

  EXPECT_EQ(unknown->Release(), 3u);
  EXPECT_EQ(second->Release(), 2u);
  EXPECT_EQ(FxModule().CanUnloadNow(), S_FALSE);
  EXPECT_EQ(first->Release(), 1u);  // the cached reference remains
  EXPECT_EQ(FxModule().CanUnloadNow(), S_OK);

  // Still the same factory afterwards; process detach releases it and a new one is built.
  IClassFactory* again = GetFactory();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->Release(), 1u);
  // The new factory is not compared with the old pointer, because the allocator may hand out the
  // same address again.
  FxModule().ProcessDetach();
  IClassFactory* rebuilt = GetFactory();
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->Release(), 1u);
}

TEST_F(TonavexComTest, FactoryAllocationFailureIsRetried) {
  void* out = kSentinel;
  fx::test::FailNthNothrowAllocation(1);
  EXPECT_EQ(FxModule().GetClassObject(CLSID_Tonavex, IID_IClassFactory, &out), E_OUTOFMEMORY);
  fx::test::FailNthNothrowAllocation(0);
  EXPECT_EQ(out, nullptr);
  // The failed attempt must not be remembered: with the injected failure cancelled, the same
  // request builds the factory.
  IClassFactory* factory = GetFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->Release(), 1u);
}

TEST_F(TonavexComTest, LockServerHoldsTheModule) {
  IClassFactory* factory = GetFactory();
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(FxModule().CanUnloadNow(), S_OK);
  // The factory is still usable after the release above because the class table keeps its own
  // reference. Server locks are counted: two TRUE calls need two FALSE calls before the module may
  // unload.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(FxModule().CanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(FxModule().CanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(FxModule().CanUnloadNow(), S_OK);
}

TEST_F(TonavexComTest, ObjectsHoldTheModuleUntilReleased) {
  IClassFactory* factory = GetFactory();
  IUnknown* objects[2] = {};
  for (IUnknown*& object : objects) {
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  }
  EXPECT_NE(objects[0], objects[1]);
  EXPECT_EQ(factory->Release(), 1u);
  // One lock for each live object; the factory no longer adds one, since its outside reference is
  // gone.
  EXPECT_EQ(FxModule().LockCount(), 2);
  EXPECT_EQ(objects[0]->Release(), 0u);
  EXPECT_EQ(FxModule().CanUnloadNow(), S_FALSE);
  EXPECT_EQ(objects[1]->Release(), 0u);
  EXPECT_EQ(FxModule().CanUnloadNow(), S_OK);
}

TEST_F(TonavexComTest, CreateInstanceArguments) {
  IClassFactory* factory = GetFactory();
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITonavex, nullptr), E_POINTER);

  // Aggregation asked for another interface than IUnknown: nothing is built.
  CountingOuter outer;
  services_.Registry().ClearCalls();
  for (const IID* iid : {&IID_IMediaObject, &IID_ITonavex, &IID_IDispatch}) {
    void* out = kSentinel;
    EXPECT_EQ(factory->CreateInstance(&outer, *iid, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
  }
  // Building an object would read its settings, so an empty log proves that the refusal came
  // first. The outer's count and query counter show that it was not touched either.
  EXPECT_TRUE(services_.Registry().Calls().empty());
  EXPECT_EQ(outer.refs.load(), 1u);
  EXPECT_EQ(outer.queries, 0);
  EXPECT_EQ(factory->Release(), 1u);
}

TEST_F(TonavexComTest, UnknownInterfaceLoadsAndSavesSettings) {
  fx::test::WriteStoredDword(services_.Registry(), "Intensity", 80);
  IClassFactory* factory = GetFactory();
  services_.Registry().ClearCalls();
  void* out = kSentinel;
  // The object is fully built before the interface is asked for, so the refusal destroys a
  // complete object. It loads its settings and saves them again, and the stored 80 must survive
  // that round trip.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_GT(services_.Registry().CountCalls(RegOp::kQueryValue), 0u);
  EXPECT_EQ(SettingsWrites(), 3u);
  uint32_t stored = 0;
  ASSERT_TRUE(fx::test::ReadStoredDword(services_.Registry(), "Intensity", &stored));
  EXPECT_EQ(stored, 80u);
  EXPECT_EQ(FxModule().LockCount(), 1);  // the factory's outside reference only
  EXPECT_EQ(factory->Release(), 1u);
}

// Fails the first allocation of CreateInstance, then the second, and so on until a run succeeds
// because it needs fewer than nth. hr starts as E_OUTOFMEMORY only to enter the loop.
TEST_F(TonavexComTest, OutOfMemoryDuringConstructionLeavesNothing) {
  fx::test::WriteStoredDword(services_.Registry(), "Scale", 40);
  IClassFactory* factory = GetFactory();
  services_.Registry().ClearCalls();
  HRESULT hr = E_OUTOFMEMORY;
  uint32_t nth = 1;
  for (; hr == E_OUTOFMEMORY && nth < 64; ++nth) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
    void* out = kSentinel;
    fx::test::FailNthNothrowAllocation(nth);
    hr = factory->CreateInstance(nullptr, IID_IMediaObject, &out);
    // In the run that succeeds the countdown has not fired yet, so it is cancelled before it can
    // hit a later allocation.
    fx::test::FailNthNothrowAllocation(0);
    if (hr == E_OUTOFMEMORY) {
      EXPECT_EQ(out, nullptr);
      // An object that was never completed must not save, or it could overwrite the user's stored
      // settings with values it had not loaded.
      EXPECT_EQ(SettingsWrites(), 0u);
      EXPECT_EQ(FxModule().LockCount(), 1);
    } else {
      ASSERT_EQ(hr, S_OK);
      static_cast<IUnknown*>(out)->Release();
    }
  }
  // nth is also raised after the successful run. If only the first allocation can fail, run 1
  // fails, run 2 succeeds and nth ends at 3; had run 1 succeeded, it would be 2.
  EXPECT_GT(nth, 2u);  // at least the object itself could not be had
  uint32_t stored = 0;
  ASSERT_TRUE(fx::test::ReadStoredDword(services_.Registry(), "Scale", &stored));
  EXPECT_EQ(stored, 40u);
  EXPECT_EQ(factory->Release(), 1u);
}

TEST_F(TonavexComTest, PlainObjectInterfaceMapAndIdentity) {
  IClassFactory* factory = GetFactory();
  ITonavex* tonavex = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITonavex, reinterpret_cast<void**>(&tonavex)), S_OK);
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_REF(tonavex, 1u);

  std::vector<IUnknown*> interfaces;
  for (const IID* iid : kSupported) {
    void* out = kSentinel;
    ASSERT_EQ(tonavex->QueryInterface(*iid, &out), S_OK);
    interfaces.push_back(static_cast<IUnknown*>(out));
  }
  // Each successful query adds one reference to the shared count: the ten interfaces and the first
  // pointer make 11.
  EXPECT_REF(tonavex, static_cast<ULONG>(1 + interfaces.size()));
  EXPECT_EQ(static_cast<IUnknown*>(interfaces[0]), static_cast<IUnknown*>(tonavex));

  for (size_t i = 0; i < interfaces.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "interface row " << i + 1);
    IUnknown* itf = interfaces[i];
    IUnknown* identity = nullptr;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // COM identity: asking any interface of an object for IUnknown must give the same pointer, as
    // hosts compare these to tell objects apart.
    EXPECT_EQ(identity, static_cast<IUnknown*>(tonavex));
    identity->Release();
    // Queried from each interface in turn, so that whatever can be reached from one can be reached
    // from all the others.
    for (const IID* iid : kSupported) CHECK_INTERFACE(itf, *iid, true);
    for (const IID* iid : kRefused) CHECK_INTERFACE(itf, *iid, false);
    EXPECT_EQ(itf->QueryInterface(IID_ITonavex, nullptr), E_POINTER);
  }
  for (IUnknown* itf : interfaces) itf->Release();
  EXPECT_EQ(tonavex->Release(), 0u);
  EXPECT_EQ(SettingsWrites(), 3u);  // FinalRelease ran once
}

// An aggregated object has two faces. The inner unknown keeps its own count and identity and
// controls the object's lifetime, while the other interfaces pass AddRef, Release and IUnknown
// queries on to the outer object.
TEST_F(TonavexComTest, AggregatedObject) {
  IClassFactory* factory = GetFactory();
  CountingOuter outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(factory->Release(), 1u);
  outer.inner = inner;
  EXPECT_EQ(FxModule().LockCount(), 1);
  EXPECT_REF(inner, 1u);

  IUnknown* self = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
  EXPECT_EQ(self, inner);
  self->Release();

  for (const IID* iid : kSupported) {
    void* out = kSentinel;
    ASSERT_EQ(inner->QueryInterface(*iid, &out), S_OK);
    auto* itf = static_cast<IUnknown*>(out);
    EXPECT_NE(itf, inner);
    // The new interface was counted on the outer, which goes from 1 to 2; the inner's own count is
    // not involved.
    EXPECT_EQ(outer.refs.load(), 2u);
    IUnknown* identity = nullptr;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    EXPECT_EQ(itf->Release(), 1u);
  }
  for (const IID* iid : kRefused) CHECK_INTERFACE(inner, *iid, false);

  // The effect works through the aggregate.
  ITonavex* tonavex = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ITonavex, reinterpret_cast<void**>(&tonavex)), S_OK);
  EXPECT_EQ(tonavex->set_property(5, -7), S_OK);
  tonavex->Release();
  EXPECT_EQ(outer.refs.load(), 1u);

  // The inner unknown holds the last reference of its own, so this destroys the object and
  // triggers the save checked below.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(SettingsWrites(), 3u);
  uint32_t stored = 0;
  ASSERT_TRUE(fx::test::ReadStoredDword(services_.Registry(), "Intensity", &stored));
  // The registry holds the intensity raised by 64, so the 5 set above is stored as 69.
  EXPECT_EQ(stored, 69u);
}

}  // namespace
