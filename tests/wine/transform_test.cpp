// Tonavex.dll as a Media Foundation transform under Wine: MFTRegister through regsvr32's export and
// MFTEnumEx, and the transform's contract: types, states, messages, sample properties, buffers with
// and without IMF2DBuffer (bottom-up included), bad input. The bytes are compared with the effect's
// DMO face on the same object, which the same-bytes suite ties to the Linux module.

// MFTEnumEx and its flags are declared for Windows 7 and later.
#undef _WIN32_WINNT
#undef WINVER
#define _WIN32_WINNT 0x0601
#define WINVER 0x0601
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
extern "C" {  // the installed dmort.h declares its functions without C linkage
#include <dmort.h>
}

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tonavex/tonavex.h"

namespace {

// SetUp puts kRoot into the process environment under this name before it loads the module, so the
// value is already there when the module's entry code runs.
constexpr char kRootVariable[] = "__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_4";
constexpr char kRoot[] = "Software\\TonavexWineTransform";
constexpr UINT32 kWidth = 64;
constexpr UINT32 kHeight = 6;
// A YUY2 pixel takes two bytes, so a row without padding is 64 * 2 = 128 bytes and a tightly
// packed frame is 128 * 6 = 768.
constexpr UINT32 kRowBytes = kWidth * 2;

using ExportFn = HRESULT(STDAPICALLTYPE*)();

// Null until SetUp has loaded the module. CallExport looks names up in it, so exports can be
// called between SetUp and TearDown.
HMODULE g_module = nullptr;

// A name that the module does not export gives E_FAIL instead of a call through null, so the
// caller's comparison with S_OK fails as an ordinary test failure.
HRESULT CallExport(const char* name) {
  const auto fn = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(g_module, name)));
  return fn != nullptr ? fn() : E_FAIL;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(SetEnvironmentVariableA(kRootVariable, kRoot));
    // The class is registered with the Apartment threading model: an apartment-threaded client
    // gets the object itself, as a player or a topology builder does.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    g_module = LoadLibraryA("Tonavex.dll");
    ASSERT_NE(g_module, nullptr);
    // CreateTransform goes through CoCreateInstance, which needs the class in the registry, so
    // registration has to come before the first test.
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  }
  void TearDown() override {
    // Undoes SetUp in reverse order: the module goes first, while Media Foundation and COM are
    // still up. The handle is null when SetUp stopped before or at the load.
    if (g_module != nullptr) FreeLibrary(g_module);
    MFShutdown();
    CoUninitialize();
  }
};

// Owns one COM reference and releases it on destruction. It takes the reference over without an
// AddRef, so a pointer that belongs to someone else needs its own AddRef before it is wrapped. The
// deleted copy operations also suppress moves; a function can still return a Ref by value because
// the returned temporary is built directly in the caller's object.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* q) : p(q) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  // Releases the old pointer before storing the new one, so passing the pointer already held would
  // keep it without a reference unless the caller added one.
  void reset(T* q = nullptr) {
    if (p != nullptr) p->Release();
    p = q;
  }
  // Releases what is held before giving out the address, so one Ref can serve several calls in a
  // row without leaking, and a callee starts with a null pointer.
  T** out() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

Ref<IMFTransform> CreateTransform() {
  Ref<IMFTransform> transform;
  EXPECT_EQ(CoCreateInstance(CLSID_Tonavex, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                             reinterpret_cast<void**>(transform.out())),
            S_OK);
  // The exchange empties the local, so its destructor releases nothing and the returned Ref
  // becomes the sole owner. Without it both would release the same reference. Query and Yuy2Type
  // return in the same way.
  return Ref<IMFTransform>(std::exchange(transform.p, nullptr));
}

template <class I>
Ref<I> Query(IUnknown* unknown, REFIID iid) {
  Ref<I> itf;
  // A successful QueryInterface has already added the reference that the Ref later releases. The
  // object behind `unknown` keeps its own count, so the caller still owns that one.
  EXPECT_EQ(unknown->QueryInterface(iid, reinterpret_cast<void**>(itf.out())), S_OK);
  return Ref<I>(std::exchange(itf.p, nullptr));
}

Ref<IMFMediaType> Yuy2Type(UINT32 width, UINT32 height, LONG stride, bool withStride = true) {
  Ref<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.out()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
  // Stores both numbers in one 64-bit attribute, which is why a later test looks for the frame
  // size with GetUINT64.
  MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, width, height);
  // The attribute is unsigned but carries a signed stride: -128 is stored as 0xFFFFFF80 and means
  // a bottom-up frame with rows of 128 bytes.
  if (withStride) type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
  return Ref<IMFMediaType>(std::exchange(type.p, nullptr));
}

// Gives both streams the same frame size and lets only the strides differ. It returns void because
// the ASSERT macros leave the function with a plain return; they leave this helper, not the test
// that called it.
void SetTypes(IMFTransform* transform, LONG inStride, LONG outStride) {
  Ref<IMFMediaType> in = Yuy2Type(kWidth, kHeight, inStride);
  Ref<IMFMediaType> out = Yuy2Type(kWidth, kHeight, outStride);
  ASSERT_EQ(transform->SetInputType(0, in.get(), 0), S_OK);
  ASSERT_EQ(transform->SetOutputType(0, out.get(), 0), S_OK);
}

// ---- a media buffer over memory of the test's own, with guard bytes on both sides, plain or with
// IMF2DBuffer (a top-down or bottom-up surface of a given pitch).

constexpr size_t kGuard = 64;
// Fills the whole allocation at first, so besides the guards, data bytes that nobody has written,
// such as row padding, also hold this value.
constexpr BYTE kGuardByte = 0xA5;

// Lives on the heap only: the destructor is private and Release deletes the object. A new buffer
// starts with one reference, which the tests hand to a Ref while they keep the raw pointer to
// reach Data() and `length`. That pointer is valid as long as the Ref, or a sample holding the
// buffer, lives.
class GuardedBuffer final : public IMFMediaBuffer, public IMF2DBuffer {
 public:
  // `capacity` bytes; a surface when `pitch` is not 0 (negative: bottom-up, scan line 0 at the end).
  GuardedBuffer(DWORD capacity, LONG pitch) : memory_(capacity + 2 * kGuard, kGuardByte), capacity_(capacity), pitch_(pitch) {}

  BYTE* Data() { return memory_.data() + kGuard; }
  // Walks both guards in one loop. With a capacity of 768 the allocation is 896 bytes: i = 0
  // checks bytes 0 and 895, i = 63 checks bytes 63 and 832, and the data lies between them at 64
  // to 831.
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (memory_[i] != kGuardByte || memory_[memory_.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }
  // The valid length that Lock and GetCurrentLength report. Tests set it directly for input; on an
  // output buffer it stays 0 until SetCurrentLength is called, so a test can check what the
  // transform set.
  DWORD length = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Both bases derive from IUnknown, so a direct cast to it would be ambiguous. Answering with
    // the IMFMediaBuffer side each time also keeps the object's COM identity: two queries for
    // IUnknown must give the same pointer. A pitch of 0 hides IMF2DBuffer, which is what makes the
    // buffer a plain one.
    if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
      *ppv = static_cast<IMFMediaBuffer*>(this);
    } else if (riid == IID_IMF2DBuffer && pitch_ != 0) {
      *ppv = static_cast<IMF2DBuffer*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max, DWORD* current) override {
    *data = Data();
    if (max != nullptr) *max = capacity_;
    if (current != nullptr) *current = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* current) override {
    *current = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD current) override {
    // Refuses a length beyond the capacity and leaves the old one in place, so a transform that
    // reports too many bytes does not get them recorded.
    if (current > capacity_) return E_INVALIDARG;
    length = current;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* max) override {
    *max = capacity_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scan0, LONG* pitch) override {
    const DWORD magnitude = static_cast<DWORD>(pitch_ < 0 ? -pitch_ : pitch_);
    *scan0 = pitch_ < 0 ? Data() + magnitude * (kHeight - 1) : Data();
    *pitch = pitch_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock2D() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scan0, LONG* pitch) override { return Lock2D(scan0, pitch); }
  // Answering FALSE tells the caller not to treat the memory as one tightly packed frame but to
  // step by the pitch.
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) override {
    *contiguous = FALSE;
    return S_OK;
  }
  // The size the frame would have without padding, 768 bytes, whatever the pitch is.
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* bytes) override {
    *bytes = kRowBytes * kHeight;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE*, DWORD) override { return E_NOTIMPL; }

 private:
  ~GuardedBuffer() = default;
  std::vector<BYTE> memory_;
  DWORD capacity_;
  LONG pitch_;
  // The creator's reference; wrapping the new buffer in a Ref hands it over.
  LONG refs_ = 1;
};

// Where row `r` (from the top of the picture) starts in a buffer laid out with `step` bytes from
// one row to the next in memory (negative: bottom-up).
size_t RowOffset(LONG step, UINT32 r) {
  const UINT32 magnitude = static_cast<UINT32>(step < 0 ? -step : step);
  return static_cast<size_t>(step < 0 ? kHeight - 1 - r : r) * magnitude;
}

// Within a row the 128 values are all different, because 11 is odd and the row is shorter than
// 256, and each row starts from a different value. Shifted bytes or swapped rows therefore show
// up. Row 1, byte 2 is 37 + 22 = 59; row 5, byte 127 is 1582, which wraps to 46.
BYTE PictureByte(UINT32 r, UINT32 i) { return static_cast<BYTE>((r * 37 + i * 11) & 0xFF); }

void FillPicture(BYTE* data, LONG step) {
  for (UINT32 r = 0; r < kHeight; ++r) {
    // Writes the 128 picture bytes of each row and leaves any padding as it was.
    for (UINT32 i = 0; i < kRowBytes; ++i) data[RowOffset(step, r) + i] = PictureByte(r, i);
  }
}

// The picture's row `r` as the effect's DMO face processes it, in place: the reference.
std::vector<BYTE> ReferenceRow(IUnknown* effect, UINT32 r, LONG typeStride) {
  // The DMO face gets a buffer of one row, padding included, so only the size of the stride
  // matters and not its direction. It must be at least kRowBytes, or the copy below would run past
  // the vector.
  const UINT32 stride = static_cast<UINT32>(typeStride < 0 ? -typeStride : typeStride);
  std::vector<BYTE> row(stride, 0);
  for (UINT32 i = 0; i < kRowBytes; ++i) row[i] = PictureByte(r, i);
  Ref<IMediaObjectInPlace> inPlace = Query<IMediaObjectInPlace>(effect, IID_IMediaObjectInPlace);
  // Runs on the object under test with its current types and parameters, so both must be set the
  // way they were for the frame being compared. Comparing row by row relies on the effect treating
  // a row on its own as it does within a frame.
  EXPECT_EQ(inPlace->Process(stride, row.data(), 0, 0), S_OK);
  // Cuts the padding off, since the tests compare picture bytes alone.
  row.resize(kRowBytes);
  return row;
}

// A new sample holding `buffer` (none when null), with the caller's reference.
IMFSample* SampleWith(IMFMediaBuffer* buffer) {
  IMFSample* sample = nullptr;
  EXPECT_EQ(MFCreateSample(&sample), S_OK);
  if (buffer != nullptr) {
    EXPECT_EQ(sample->AddBuffer(buffer), S_OK);
  }
  return sample;
}

void SetIntensity(IUnknown* effect, LONG intensity) {
  Ref<ITonavex> tonavex = Query<ITonavex>(effect, IID_ITonavex);
  // Sets the parameter through the effect's own interface on the same object, so the transform and
  // ReferenceRow work with the same value. The second argument is the same in every test, so only
  // the intensity varies.
  ASSERT_EQ(tonavex->set_property(intensity, -10), S_OK);
}

// ---- registration

TEST(TransformRegistrationTest, MftEnumExFindsTheEffectByNameAndTypesUntilUnregistered) {
  const MFT_REGISTER_TYPE_INFO yuy2 = {MFMediaType_Video, MFVideoFormat_YUY2};
  // Tells whether the effect is listed for YUY2 in and out. `name` may be null; it is filled only
  // when the activation object has a friendly name, and is otherwise left alone. The checks inside
  // use EXPECT because an ASSERT cannot leave a function that returns a value.
  auto find = [&](std::wstring* name) {
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_EFFECT, MFT_ENUM_FLAG_ALL, &yuy2, &yuy2, &activates, &count), S_OK);
    bool found = false;
    // The loop goes on after a match because the caller owns a reference to each entry as well as
    // the array, and has to release them all.
    for (UINT32 i = 0; i < count; ++i) {
      GUID clsid = GUID_NULL;
      if (SUCCEEDED(activates[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) && clsid == CLSID_Tonavex) {
        found = true;
        WCHAR* text = nullptr;
        UINT32 length = 0;
        if (name != nullptr && SUCCEEDED(activates[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &text, &length))) {
          *name = text;
          CoTaskMemFree(text);
        }
        // The activation object creates the transform itself.
        Ref<IMFTransform> transform;
        EXPECT_EQ(activates[i]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(transform.out())), S_OK);
        // Ends the activation object's own hold on the transform. The Ref above keeps its
        // reference until the end of this block.
        activates[i]->ShutdownObject();
      }
      activates[i]->Release();
    }
    CoTaskMemFree(activates);
    return found;
  };

  // Wine 8.0's activation objects carry no friendly name; where one is there, it is the effect's.
  std::wstring name;
  EXPECT_TRUE(find(&name));
  if (!name.empty()) {
    EXPECT_EQ(name, L"Norvale Velura");
  }

  WCHAR* infoName = nullptr;
  MFT_REGISTER_TYPE_INFO* in = nullptr;
  MFT_REGISTER_TYPE_INFO* out = nullptr;
  UINT32 inCount = 0, outCount = 0;
  // Reads the registration without creating the effect, so the name can be checked even where
  // activation objects carry none. The three results are allocated for the caller, who frees them
  // below.
  ASSERT_EQ(MFTGetInfo(CLSID_Tonavex, &infoName, &in, &inCount, &out, &outCount, nullptr), S_OK);
  EXPECT_EQ(std::wstring(infoName), L"Norvale Velura");
  ASSERT_EQ(inCount, 1u);
  ASSERT_EQ(outCount, 1u);
  // Looks at the first entry of each array, which is valid because both counts were just asserted
  // to be 1.
  for (const MFT_REGISTER_TYPE_INFO* mt : {in, out}) {
    EXPECT_TRUE(mt->guidMajorType == MFMediaType_Video);
    EXPECT_TRUE(mt->guidSubtype == MFVideoFormat_YUY2);
  }
  CoTaskMemFree(infoName);
  CoTaskMemFree(in);
  CoTaskMemFree(out);

  // A search for another subtype does not find it.
  const MFT_REGISTER_TYPE_INFO nv12 = {MFMediaType_Video, MFVideoFormat_NV12};
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_EFFECT, MFT_ENUM_FLAG_ALL, &nv12, &nv12, &activates, &count), S_OK);
  for (UINT32 i = 0; i < count; ++i) {
    // Other effects may be listed here. Resetting the value in each round means that an entry
    // without a class id compares as GUID_NULL and not as the previous entry.
    GUID clsid = GUID_NULL;
    activates[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
    EXPECT_FALSE(clsid == CLSID_Tonavex);
    activates[i]->Release();
  }
  CoTaskMemFree(activates);

  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(find(nullptr));
  // Unregistering again finds nothing to remove and still succeeds.
  EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
  // The other tests create the effect by class id, so this one has to leave it registered again.
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  EXPECT_TRUE(find(nullptr));
}

// ---- types

struct TypeCase {
  // Becomes the suffix of the test's name, so it must be unique within the suite and made of
  // letters, digits or underscores.
  const char* name;
  std::function<void(IMFMediaType*)> change;  // applied to a valid 64x6 type with stride 128
  // The answer to both calls, the test-only one and the one that stores the type.
  HRESULT expected;
};

class TransformTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TransformTypeTest, SetInputTypeAnswersAndTestsWithoutStoring) {
  Ref<IMFTransform> transform = CreateTransform();
  Ref<IMFMediaType> type = Yuy2Type(kWidth, kHeight, kRowBytes);
  GetParam().change(type.get());
  // The test-only call comes first, while no type is set: the query after it can then show that
  // even an accepted type was not stored. The second call stores it only when the case expects
  // S_OK.
  EXPECT_EQ(transform->SetInputType(0, type.get(), MFT_SET_TYPE_TEST_ONLY), GetParam().expected);
  Ref<IMFMediaType> current;
  EXPECT_EQ(transform->GetInputCurrentType(0, current.out()), MF_E_TRANSFORM_TYPE_NOT_SET);
  EXPECT_EQ(transform->SetInputType(0, type.get(), 0), GetParam().expected);
  EXPECT_EQ(transform->GetInputCurrentType(0, current.out()),
            GetParam().expected == S_OK ? S_OK : MF_E_TRANSFORM_TYPE_NOT_SET);
}

// The strides lie around the row of 128 bytes: 192 leaves 64 bytes of padding and 126 is one pixel
// short. The sign gives the direction only, so -128 is accepted while -126 is as invalid as 126.
INSTANTIATE_TEST_SUITE_P(
    Types, TransformTypeTest,
    ::testing::Values(
        TypeCase{"Valid", [](IMFMediaType*) {}, S_OK},
        TypeCase{"BottomUp", [](IMFMediaType* mt) { mt->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-128)); },
                 S_OK},
        TypeCase{"PaddedRows", [](IMFMediaType* mt) { mt->SetUINT32(MF_MT_DEFAULT_STRIDE, 192); }, S_OK},
        TypeCase{"NoStride", [](IMFMediaType* mt) { mt->DeleteItem(MF_MT_DEFAULT_STRIDE); }, S_OK},
        TypeCase{"StrideBelowRow", [](IMFMediaType* mt) { mt->SetUINT32(MF_MT_DEFAULT_STRIDE, 126); },
                 MF_E_INVALIDMEDIATYPE},
        TypeCase{"NegativeStrideBelowRow",
                 [](IMFMediaType* mt) { mt->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-126)); },
                 MF_E_INVALIDMEDIATYPE},
        TypeCase{"Nv12", [](IMFMediaType* mt) { mt->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12); }, MF_E_INVALIDMEDIATYPE},
        TypeCase{"Audio", [](IMFMediaType* mt) { mt->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); },
                 MF_E_INVALIDMEDIATYPE},
        TypeCase{"NoFrameSize", [](IMFMediaType* mt) { mt->DeleteItem(MF_MT_FRAME_SIZE); }, MF_E_INVALIDMEDIATYPE},
        TypeCase{"ZeroWidth", [](IMFMediaType* mt) { MFSetAttributeSize(mt, MF_MT_FRAME_SIZE, 0, kHeight); },
                 MF_E_INVALIDMEDIATYPE},
        TypeCase{"FrameBeyond4GiB",
                 [](IMFMediaType* mt) {
                   MFSetAttributeSize(mt, MF_MT_FRAME_SIZE, 0x10000, 0x10000);
                   // This stride is exactly the row of 65536 pixels, so the size alone is at
                   // fault: 0x20000 * 0x10000 is 8 GiB. In 32 bits the product would wrap to 0 and
                   // pass for an empty frame.
                   mt->SetUINT32(MF_MT_DEFAULT_STRIDE, 0x20000);
                 },
                 MF_E_INVALIDMEDIATYPE}),
    [](const ::testing::TestParamInfo<TypeCase>& p) { return std::string(p.param.name); });

TEST(TransformTest, StreamsOffersAndCurrentTypes) {
  Ref<IMFTransform> transform = CreateTransform();
  DWORD a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(transform->GetStreamLimits(&a, &b, &c, &d), S_OK);
  // Minimum and maximum for input and output, one stream each.
  EXPECT_EQ(a + b + c + d, 4u);
  ASSERT_EQ(transform->GetStreamCount(&a, &b), S_OK);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 1u);
  // For a transform, E_NOTIMPL here means that streams are numbered from 0 without gaps, so 0 is
  // the identifier used in the other calls.
  EXPECT_EQ(transform->GetStreamIDs(1, &a, 1, &b), E_NOTIMPL);

  Ref<IMFMediaType> type;
  EXPECT_EQ(transform->GetOutputAvailableType(1, 0, type.out()), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(transform->GetOutputAvailableType(0, 1, type.out()), MF_E_NO_MORE_TYPES);
  // Before the input is set: Video / YUY2 of any size.
  ASSERT_EQ(transform->GetOutputAvailableType(0, 0, type.out()), S_OK);
  GUID guid = GUID_NULL;
  UINT64 size = 0;
  EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &guid), S_OK);
  EXPECT_TRUE(guid == MFVideoFormat_YUY2);
  // The offer leaves the frame size out, so it is only a partial type, and setting it unchanged as
  // the input type is refused.
  EXPECT_FALSE(SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)));
  EXPECT_EQ(transform->SetInputType(0, type.get(), 0), MF_E_INVALIDMEDIATYPE);

  // After: the input type itself, as a copy.
  Ref<IMFMediaType> in = Yuy2Type(kWidth, kHeight, -static_cast<LONG>(kRowBytes));
  ASSERT_EQ(transform->SetInputType(0, in.get(), 0), S_OK);
  ASSERT_EQ(transform->GetOutputAvailableType(0, 0, type.out()), S_OK);
  EXPECT_NE(type.get(), in.get());
  BOOL same = FALSE;
  // Matching all items compares the attributes in both directions, so nothing may be missing or
  // added. The negative stride of the input type has to survive as well.
  EXPECT_EQ(type->Compare(in.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
  EXPECT_TRUE(same);

  // The output carries frames of the input's size; its stride may differ.
  Ref<IMFMediaType> wider = Yuy2Type(kWidth + 2, kHeight, (kWidth + 2) * 2);
  // The stride of 132 fits the width of 66, so the frame size is the only thing wrong with this
  // type.
  EXPECT_EQ(transform->SetOutputType(0, wider.get(), 0), MF_E_INVALIDMEDIATYPE);
  Ref<IMFMediaType> padded = Yuy2Type(kWidth, kHeight, 256);
  ASSERT_EQ(transform->SetOutputType(0, padded.get(), 0), S_OK);
  ASSERT_EQ(transform->GetOutputCurrentType(0, type.out()), S_OK);
  UINT32 stride = 0;
  EXPECT_EQ(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride), S_OK);
  EXPECT_EQ(stride, 256u);

  MFT_INPUT_STREAM_INFO inInfo{};
  ASSERT_EQ(transform->GetInputStreamInfo(0, &inInfo), S_OK);
  EXPECT_EQ(inInfo.cbSize, kRowBytes * kHeight);
  EXPECT_TRUE(inInfo.dwFlags & MFT_INPUT_STREAM_PROCESSES_IN_PLACE);
  MFT_OUTPUT_STREAM_INFO outInfo{};
  ASSERT_EQ(transform->GetOutputStreamInfo(0, &outInfo), S_OK);
  // The suggested size counts the last row with its padding: 256 * 6 = 1536. The frame tests show
  // that a buffer ending right after the last row's pixels, 256 * 5 + 128 = 1408 bytes, is enough
  // too.
  EXPECT_EQ(outInfo.cbSize, 256u * kHeight);
  EXPECT_TRUE(outInfo.dwFlags & MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES);
  EXPECT_EQ(transform->GetInputStreamInfo(1, &inInfo), MF_E_INVALIDSTREAMNUMBER);

  // Null clears a stream; the DMO face sees the same types.
  Ref<IMediaObject> dmo = Query<IMediaObject>(transform.get(), IID_IMediaObject);
  DMO_MEDIA_TYPE dmoType{};
  ASSERT_EQ(dmo->GetOutputCurrentType(0, &dmoType), S_OK);
  // Frees the format block that the successful call allocated inside the structure. The later call
  // with the same structure is expected to fail, so nothing is freed after it.
  MoFreeMediaType(&dmoType);
  ASSERT_EQ(transform->SetOutputType(0, nullptr, 0), S_OK);
  EXPECT_EQ(transform->GetOutputCurrentType(0, type.out()), MF_E_TRANSFORM_TYPE_NOT_SET);
  EXPECT_EQ(dmo->GetOutputCurrentType(0, &dmoType), DMO_E_TYPE_NOT_SET);
  // The one flag defined for this call has the value 1, so 2 is an unknown flag and is refused
  // even though the type itself is valid.
  EXPECT_EQ(transform->SetInputType(0, in.get(), 2), E_INVALIDARG);
}

// ---- states and messages

TEST(TransformTest, StatesAnswerAsDocumented) {
  Ref<IMFTransform> transform = CreateTransform();
  GuardedBuffer* raw = new GuardedBuffer(kRowBytes * kHeight, 0);
  raw->length = kRowBytes * kHeight;
  Ref<IMFMediaBuffer> buffer(raw);
  Ref<IMFSample> sample(SampleWith(buffer.get()));
  DWORD flags = 0, status = 0;
  MFT_OUTPUT_DATA_BUFFER out{};

  EXPECT_EQ(transform->ProcessInput(0, sample.get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
  EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_TYPE_NOT_SET);
  EXPECT_EQ(transform->GetInputStatus(0, &flags), MF_E_TRANSFORM_TYPE_NOT_SET);
  Ref<IMFMediaType> in = Yuy2Type(kWidth, kHeight, kRowBytes);
  ASSERT_EQ(transform->SetInputType(0, in.get(), 0), S_OK);
  // One type is not enough; frames are taken only once both streams have theirs.
  EXPECT_EQ(transform->ProcessInput(0, sample.get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
  ASSERT_EQ(transform->SetOutputType(0, in.get(), 0), S_OK);

  EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
  ASSERT_EQ(transform->GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, static_cast<DWORD>(MFT_INPUT_STATUS_ACCEPT_DATA));
  ASSERT_EQ(transform->ProcessInput(0, sample.get(), 0), S_OK);
  // The transform holds one sample at a time, so a second is refused until the first has been
  // taken out or flushed.
  EXPECT_EQ(transform->ProcessInput(0, sample.get(), 0), MF_E_NOTACCEPTING);
  ASSERT_EQ(transform->GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, 0u);
  ASSERT_EQ(transform->GetOutputStatus(&flags), S_OK);
  EXPECT_EQ(flags, static_cast<DWORD>(MFT_OUTPUT_STATUS_SAMPLE_READY));
  EXPECT_EQ(transform->SetInputType(0, in.get(), 0), MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING);
  // The types are fixed while a sample is held, but a test-only call changes nothing and is still
  // answered.
  EXPECT_EQ(transform->SetInputType(0, in.get(), MFT_SET_TYPE_TEST_ONLY), S_OK);

  // Drain keeps the held sample for ProcessOutput; flush drops it.
  ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  ASSERT_EQ(transform->GetOutputStatus(&flags), S_OK);
  EXPECT_EQ(flags, static_cast<DWORD>(MFT_OUTPUT_STATUS_SAMPLE_READY));
  ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
  EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
  ASSERT_EQ(transform->GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, static_cast<DWORD>(MFT_INPUT_STATUS_ACCEPT_DATA));

  // After a drain the held sample comes out, then more input is needed.
  ASSERT_EQ(transform->ProcessInput(0, sample.get(), 0), S_OK);
  ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  ASSERT_EQ(transform->ProcessOutput(0, 1, &out, &status), S_OK);
  ASSERT_EQ(out.pSample, sample.get());
  // The sample comes back with a reference for the caller, on top of the one `sample` owns.
  out.pSample->Release();
  // Must be null again: a sample left here would be taken as the caller's output sample by the
  // next ProcessOutput.
  out.pSample = nullptr;
  EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

TEST(TransformTest, MessagesAnswerAsDocumented) {
  struct MessageCase {
    MFT_MESSAGE_TYPE message;
    HRESULT expected;
  };
  const MessageCase cases[] = {
      {MFT_MESSAGE_COMMAND_FLUSH, S_OK},          {MFT_MESSAGE_COMMAND_DRAIN, S_OK},
      {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, S_OK}, {MFT_MESSAGE_NOTIFY_END_STREAMING, S_OK},
      {MFT_MESSAGE_NOTIFY_START_OF_STREAM, S_OK}, {MFT_MESSAGE_NOTIFY_END_OF_STREAM, S_OK},
      {MFT_MESSAGE_SET_D3D_MANAGER, E_NOTIMPL},   {MFT_MESSAGE_COMMAND_MARKER, E_NOTIMPL},
  };
  // No types are set on this transform, so the accepted messages have to succeed without them.
  Ref<IMFTransform> transform = CreateTransform();
  for (const MessageCase& c : cases) {
    EXPECT_EQ(transform->ProcessMessage(c.message, 0), c.expected) << "message " << c.message;
  }
}

// ---- frames

struct FrameCase {
  const char* name;
  LONG inStride;       // the input type's stride
  LONG inPitch;        // 0: plain input buffer; else a surface of this pitch
  bool provideOutput;  // false: in place, the transform gives the input sample back
  // Set on the output stream in every case, but it places the rows only when the caller provides a
  // plain output buffer.
  LONG outStride;
  // Reads like inPitch, and is used only with provideOutput.
  LONG outPitch;
};

class TransformFrameTest : public ::testing::TestWithParam<FrameCase> {};

// Every row comes out as the DMO face processes it, wherever the buffers put it, with nothing
// written outside any buffer; the sample's time, duration, flags and attributes come along.
TEST_P(TransformFrameTest, RowsMatchTheDmoFaceAndSamplePropertiesPassOn) {
  const FrameCase& c = GetParam();
  Ref<IMFTransform> transform = CreateTransform();
  SetIntensity(transform.get(), 40);
  SetTypes(transform.get(), c.inStride, c.outStride);

  auto bufferFor = [](LONG stride, LONG pitch) {
    // A surface's own pitch decides where its rows lie, and the type's stride counts only for a
    // plain buffer.
    const LONG step = pitch != 0 ? pitch : stride;
    const DWORD magnitude = static_cast<DWORD>(step < 0 ? -step : step);
    // Exactly the bytes the frame needs: the last row without padding.
    return new GuardedBuffer(magnitude * (kHeight - 1) + kRowBytes, pitch);
  };
  GuardedBuffer* input = bufferFor(c.inStride, c.inPitch);
  Ref<IMFMediaBuffer> inputRef(input);
  const LONG inStep = c.inPitch != 0 ? c.inPitch : c.inStride;
  FillPicture(input->Data(), inStep);
  // The positive step gives the row that is last in memory for either direction: 640 + 128 = 768
  // for a step of 128 or -128. With the negative step, picture row 5 would be at offset 0 and the
  // length would come out as 128.
  input->length = static_cast<DWORD>(RowOffset(inStep < 0 ? -inStep : inStep, kHeight - 1) + kRowBytes);
  Ref<IMFSample> sample(SampleWith(input));
  ASSERT_EQ(sample->SetSampleTime(1234), S_OK);
  ASSERT_EQ(sample->SetSampleDuration(400000), S_OK);
  ASSERT_EQ(sample->SetUINT32(MFSampleExtension_CleanPoint, 1), S_OK);
  ASSERT_EQ(transform->ProcessInput(0, sample.get(), 0), S_OK);

  GuardedBuffer* output = nullptr;
  Ref<IMFMediaBuffer> outputRef;
  Ref<IMFSample> outSample;
  MFT_OUTPUT_DATA_BUFFER out{};
  if (c.provideOutput) {
    output = bufferFor(c.outStride, c.outPitch);
    outputRef.reset(output);
    outSample.reset(SampleWith(output));
    out.pSample = outSample.get();
  }
  // Starts at a value other than 0, so the check below also shows that ProcessOutput wrote it.
  DWORD status = 7;
  ASSERT_EQ(transform->ProcessOutput(0, 1, &out, &status), S_OK);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(out.dwStatus, 0u);
  ASSERT_NE(out.pSample, nullptr);
  if (c.provideOutput) out.pSample->AddRef();  // the caller's sample stays the caller's
  // Releases one reference in both modes. In place, ProcessOutput supplied it; for the caller's
  // own sample the AddRef above did, since outSample releases its own as well.
  Ref<IMFSample> result(out.pSample);
  if (!c.provideOutput) {
    EXPECT_EQ(result.get(), sample.get());
  }

  GuardedBuffer* written = c.provideOutput ? output : input;
  // In place the rows stay where the input layout put them, whatever the output type's stride
  // says.
  const LONG outStep = c.provideOutput ? (c.outPitch != 0 ? c.outPitch : c.outStride) : inStep;
  for (UINT32 r = 0; r < kHeight; ++r) {
    const std::vector<BYTE> expected = ReferenceRow(transform.get(), r, c.inStride);
    const BYTE* row = written->Data() + RowOffset(outStep, r);
    EXPECT_EQ(std::vector<BYTE>(row, row + kRowBytes), expected) << "row " << r;
  }
  // Checked with a separate output buffer too, where the transform has no reason to write around
  // the input.
  EXPECT_TRUE(input->GuardsIntact());
  if (output != nullptr) {
    EXPECT_TRUE(output->GuardsIntact());
  }

  LONGLONG value = 0;
  ASSERT_EQ(result->GetSampleTime(&value), S_OK);
  EXPECT_EQ(value, 1234);
  ASSERT_EQ(result->GetSampleDuration(&value), S_OK);
  EXPECT_EQ(value, 400000);
  UINT32 cleanPoint = 0;
  EXPECT_EQ(result->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint), S_OK);
  EXPECT_EQ(cleanPoint, 1u);
  // The length is checked for plain buffers only, where it alone tells a reader how far the data
  // goes. For a stride of 256 it is 1408.
  if (c.provideOutput && c.outPitch == 0) {
    const DWORD magnitude = static_cast<DWORD>(c.outStride < 0 ? -c.outStride : c.outStride);
    EXPECT_EQ(output->length, magnitude * (kHeight - 1) + kRowBytes);  // the capacity ends there
  }
}

// Signed, so that -kRow is a negative stride; negating the unsigned kRowBytes would wrap to
// 4294967168.
constexpr LONG kRow = static_cast<LONG>(kRowBytes);
// Several cases give a surface a pitch that differs from its type's stride, in size or in
// direction, so using the stride there would put rows in the wrong place. The mixed cases turn the
// picture over between input and output, and the rows still have to match from the top.
INSTANTIATE_TEST_SUITE_P(
    Frames, TransformFrameTest,
    ::testing::Values(FrameCase{"InPlacePlain", kRow, 0, false, kRow, 0},
                      FrameCase{"InPlacePlainBottomUp", -kRow, 0, false, -kRow, 0},
                      FrameCase{"InPlaceSurfacePadded", kRow, 192, false, kRow, 0},
                      FrameCase{"InPlaceSurfaceBottomUp", kRow, -kRow, false, kRow, 0},
                      FrameCase{"PlainToPlain", kRow, 0, true, kRow, 0},
                      FrameCase{"PlainToPaddedPlain", kRow, 0, true, 256, 0},
                      FrameCase{"BottomUpToTopDown", -kRow, 0, true, kRow, 0},
                      FrameCase{"SurfaceToBottomUpSurface", kRow, 160, true, kRow, -192},
                      FrameCase{"BottomUpSurfaceToPlain", kRow, -kRow, true, kRow, 0}),
    [](const ::testing::TestParamInfo<FrameCase>& p) { return std::string(p.param.name); });

TEST(TransformTest, SwitchedOffPassesTheFrameAndParametersApplyFromTheNextFrame) {
  Ref<IMFTransform> transform = CreateTransform();
  SetTypes(transform.get(), kRow, kRow);
  // Sends a fresh copy of the picture through in place and returns its first row. The bytes are
  // copied into the result before the local references go and free the buffer.
  auto run = [&]() {
    GuardedBuffer* buffer = new GuardedBuffer(kRowBytes * kHeight, 0);
    Ref<IMFMediaBuffer> ref(buffer);
    FillPicture(buffer->Data(), kRow);
    buffer->length = kRowBytes * kHeight;
    Ref<IMFSample> sample(SampleWith(buffer));
    EXPECT_EQ(transform->ProcessInput(0, sample.get(), 0), S_OK);
    MFT_OUTPUT_DATA_BUFFER out{};
    DWORD status = 0;
    EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), S_OK);
    if (out.pSample != nullptr) out.pSample->Release();
    return std::vector<BYTE>(buffer->Data(), buffer->Data() + kRowBytes);
  };
  std::vector<BYTE> original(kRowBytes);
  for (UINT32 i = 0; i < kRowBytes; ++i) original[i] = PictureByte(0, i);

  SetIntensity(transform.get(), 0);
  const std::vector<BYTE> neutral = run();
  SetIntensity(transform.get(), 50);
  EXPECT_EQ(run(), ReferenceRow(transform.get(), 0, kRow));
  // The comparison above takes both sides from the same object, so it would also hold if the new
  // intensity had been ignored on both. This one shows that the change had an effect.
  EXPECT_NE(run(), neutral);
  Ref<IFxEnable> enable = Query<IFxEnable>(transform.get(), IID_IFxEnable);
  ASSERT_EQ(enable->SetEnabled(0), S_OK);
  // The intensity is still 50 here, so the switch has to win over the parameters and leave the
  // bytes as they were filled.
  EXPECT_EQ(run(), original);
}

// ---- bad input

TEST(TransformTest, BadInputGetsAClearAnswerAndNothingIsWritten) {
  Ref<IMFTransform> transform = CreateTransform();
  SetTypes(transform.get(), kRow, kRow);
  DWORD status = 0;
  MFT_OUTPUT_DATA_BUFFER out{};
  EXPECT_EQ(transform->ProcessInput(0, nullptr, 0), E_POINTER);
  EXPECT_EQ(transform->ProcessOutput(0, 1, nullptr, &status), E_POINTER);
  EXPECT_EQ(transform->ProcessOutput(0, 1, &out, nullptr), E_POINTER);
  // `out` is a single element, so the count must be refused before a second one is read.
  EXPECT_EQ(transform->ProcessOutput(0, 2, &out, &status), E_INVALIDARG);

  Ref<IMFSample> empty(SampleWith(nullptr));
  EXPECT_EQ(transform->ProcessInput(0, empty.get(), 0), E_INVALIDARG);
  // The same empty sample gets a different answer here because the stream number is checked before
  // the sample.
  EXPECT_EQ(transform->ProcessInput(1, empty.get(), 0), MF_E_INVALIDSTREAMNUMBER);

  // An input one byte short of the frame.
  GuardedBuffer* shortInput = new GuardedBuffer(kRowBytes * kHeight, 0);
  Ref<IMFMediaBuffer> shortRef(shortInput);
  // The capacity would hold the whole frame, so it is the current length, 767 of 768, that gets
  // the sample refused.
  shortInput->length = kRowBytes * kHeight - 1;
  Ref<IMFSample> shortSample(SampleWith(shortInput));
  EXPECT_EQ(transform->ProcessInput(0, shortSample.get(), 0), MF_E_BUFFERTOOSMALL);
  EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);

  // An input surface whose pitch is below a row is dropped with the same answer.
  GuardedBuffer* narrow = new GuardedBuffer(kRowBytes * kHeight, kRow - 2);
  Ref<IMFMediaBuffer> narrowRef(narrow);
  narrow->length = kRowBytes * kHeight;
  Ref<IMFSample> narrowSample(SampleWith(narrow));
  // The length is that of a full frame, so the sample is accepted; the pitch of 126 comes to light
  // only when ProcessOutput handles the surface.
  ASSERT_EQ(transform->ProcessInput(0, narrowSample.get(), 0), S_OK);
  EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), MF_E_BUFFERTOOSMALL);
  EXPECT_TRUE(narrow->GuardsIntact());
  EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);

  // An output sample one byte short, and one without a buffer: refused, nothing written, and the
  // input stays held for a proper one.
  GuardedBuffer* input = new GuardedBuffer(kRowBytes * kHeight, 0);
  Ref<IMFMediaBuffer> inputRef(input);
  FillPicture(input->Data(), kRow);
  input->length = kRowBytes * kHeight;
  Ref<IMFSample> sample(SampleWith(input));
  ASSERT_EQ(transform->ProcessInput(0, sample.get(), 0), S_OK);
  GuardedBuffer* small = new GuardedBuffer(kRowBytes * kHeight - 1, 0);
  Ref<IMFMediaBuffer> smallRef(small);
  // A pattern unlike the guard byte, so the loop below can tell whether even part of a frame was
  // written before the refusal.
  std::memset(small->Data(), 0x5A, kRowBytes * kHeight - 1);
  Ref<IMFSample> smallSample(SampleWith(small));
  out.pSample = smallSample.get();
  EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), MF_E_BUFFERTOOSMALL);
  EXPECT_TRUE(small->GuardsIntact());
  for (DWORD i = 0; i < kRowBytes * kHeight - 1; ++i) ASSERT_EQ(small->Data()[i], 0x5A) << i;
  out.pSample = empty.get();
  EXPECT_EQ(transform->ProcessOutput(0, 1, &out, &status), E_INVALIDARG);
  out.pSample = nullptr;
  // Without an output sample the transform works in place, and getting the held input back shows
  // that neither refusal above dropped it. A bad input surface, in contrast, is dropped.
  ASSERT_EQ(transform->ProcessOutput(0, 1, &out, &status), S_OK);
  EXPECT_EQ(out.pSample, sample.get());
  out.pSample->Release();
  EXPECT_TRUE(input->GuardsIntact());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Environment);
  // The environment has to be added before this call, which runs its SetUp ahead of the first test
  // and its TearDown after the last. GoogleTest owns the object and deletes it.
  return RUN_ALL_TESTS();
}
