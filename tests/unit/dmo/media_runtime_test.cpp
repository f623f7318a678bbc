// The media-type copies of the COM runtime bindings and the plain media buffer for hosts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "fake_com_runtime.h"
#include "linux_com_runtime.h"
#include "tonavex/media_buffer.h"

namespace fx::platform {
namespace {

// Starts at one reference, the test's own, so a count of 2 means that one other holder exists.
// Release never deletes, which lets the object live on the stack and be read after the last holder
// let go.
struct CountingUnknown : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) noexcept override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return --refs; }
  ULONG refs = 1;
};

using RuntimeFactory = std::function<std::unique_ptr<ComRuntime>()>;

// GetParam() yields the factory and the second pair of parentheses runs it, so each test gets a
// fresh runtime and no counts or blocks carry over between tests.
class ComRuntimeTest : public ::testing::TestWithParam<RuntimeFactory> {
 protected:
  std::unique_ptr<ComRuntime> runtime = GetParam()();
};

// The record only borrows the block and the interface: nothing is allocated and AddRef is not
// called. Callers keep both alive while it is used and must not pass it to FreeMediaType.
DMO_MEDIA_TYPE Source(BYTE* block, ULONG size, IUnknown* unknown) {
  DMO_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_YUY2;
  type.bFixedSizeSamples = 1;
  // The value 2 shows that the flag is carried over as it is and not reduced to 0 or 1.
  type.bTemporalCompression = 2;
  type.lSampleSize = 691200;
  type.formattype = FORMAT_VideoInfo2;
  type.pUnk = unknown;
  type.cbFormat = size;
  type.pbFormat = block;
  return type;
}

TEST_P(ComRuntimeTest, CopiesEveryFieldWithANewBlockAndAReference) {
  BYTE block[112];
  // The cast wraps the pattern at 256: byte 85 is 255 and byte 86 is 2.
  for (int i = 0; i < 112; ++i) block[i] = static_cast<BYTE>(i * 3);
  CountingUnknown unknown;
  const DMO_MEDIA_TYPE src = Source(block, sizeof(block), &unknown);
  DMO_MEDIA_TYPE copy{};
  ASSERT_EQ(runtime->CopyMediaType(&copy, &src), S_OK);
  EXPECT_TRUE(copy.majortype == src.majortype && copy.subtype == src.subtype && copy.formattype == src.formattype);
  EXPECT_EQ(copy.bFixedSizeSamples, 1);
  EXPECT_EQ(copy.bTemporalCompression, 2);
  EXPECT_EQ(copy.lSampleSize, 691200u);
  EXPECT_EQ(copy.pUnk, &unknown);
  EXPECT_EQ(unknown.refs, 2u);
  ASSERT_EQ(copy.cbFormat, 112u);
  // A shared pointer would make FreeMediaType below free this stack array, so the test stops here
  // if the copy is shallow.
  ASSERT_NE(copy.pbFormat, block);
  EXPECT_EQ(std::memcmp(copy.pbFormat, block, 112), 0);

  ASSERT_EQ(runtime->FreeMediaType(&copy), S_OK);
  EXPECT_EQ(unknown.refs, 1u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.pUnk, nullptr);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(runtime->FreeMediaType(&copy), S_OK) << "freeing a freed record does nothing";
}

TEST_P(ComRuntimeTest, ASourceWithoutABlockGivesACopyWithoutOne) {
  // With 88 and no block, the copy must report a size of 0; a size kept beside a null pointer
  // would invite a reader to follow it.
  for (const ULONG size : {0u, 88u}) {
    SCOPED_TRACE(::testing::Message() << "cbFormat " << size);
    const DMO_MEDIA_TYPE src = Source(nullptr, size, nullptr);
    DMO_MEDIA_TYPE copy;
    // The garbage fill shows that CopyMediaType treats the destination as raw memory: it must
    // neither free the old pbFormat nor release the old pUnk, and it has to write both.
    std::memset(&copy, 0xCD, sizeof(copy));
    ASSERT_EQ(runtime->CopyMediaType(&copy, &src), S_OK);
    EXPECT_EQ(copy.pbFormat, nullptr);
    EXPECT_EQ(copy.cbFormat, 0u);
    EXPECT_EQ(copy.pUnk, nullptr);
    EXPECT_EQ(runtime->FreeMediaType(&copy), S_OK);
  }
  DMO_MEDIA_TYPE copy{};
  EXPECT_EQ(runtime->CopyMediaType(nullptr, &copy), E_POINTER);
  EXPECT_EQ(runtime->CopyMediaType(&copy, nullptr), E_POINTER);
  EXPECT_EQ(runtime->FreeMediaType(nullptr), E_POINTER);
}

// The test names follow the order of the factories: index 0 is Linux and any other index is Fake.
// A third factory needs a name of its own, because GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Bindings, ComRuntimeTest,
                         ::testing::Values(RuntimeFactory([] { return std::make_unique<LinuxComRuntime>(); }),
                                           RuntimeFactory([] { return std::make_unique<FakeComRuntime>(); })),
                         [](const auto& param) { return param.index == 0 ? "Linux" : "Fake"; });

// A copy that cannot have its block allocates nothing, takes no reference and leaves the
// destination as it was.
TEST(FakeComRuntimeTest, AFailedCopyChangesNothing) {
  FakeComRuntime runtime;
  BYTE block[88] = {1, 2, 3};
  CountingUnknown unknown;
  const DMO_MEDIA_TYPE src = Source(block, sizeof(block), &unknown);
  DMO_MEDIA_TYPE dest;
  // memset also zeroes the padding, which matters because the whole record is compared with memcmp
  // later.
  std::memset(&dest, 0, sizeof(dest));
  DMO_MEDIA_TYPE before = dest;

  // Counting starts at this call: the next allocation succeeds and the one after it fails.
  runtime.FailAllocation(2);
  ASSERT_EQ(runtime.CopyMediaType(&dest, &src), S_OK);  // the first allocation succeeds
  ASSERT_EQ(runtime.FreeMediaType(&dest), S_OK);
  // The freed record may still hold copied values such as the GUIDs, so it is zeroed again to
  // match the snapshot.
  std::memset(&dest, 0, sizeof(dest));
  EXPECT_EQ(runtime.CopyMediaType(&dest, &src), E_OUTOFMEMORY);
  EXPECT_EQ(std::memcmp(&dest, &before, sizeof(dest)), 0);
  EXPECT_EQ(unknown.refs, 1u);
  EXPECT_EQ(runtime.LiveBlocks(), 0u);
  EXPECT_EQ(runtime.CopyMediaType(&dest, &src), S_OK) << "only the nth allocation fails";
  ASSERT_EQ(runtime.FreeMediaType(&dest), S_OK);

  runtime.FailAllAllocations(true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(runtime.CopyMediaType(&dest, &src), E_OUTOFMEMORY);
  // One failure came from the counted allocation and three from the loop, which makes 4.
  EXPECT_EQ(runtime.FailedAllocations(), 4u);
  runtime.FailAllAllocations(false);
  EXPECT_EQ(runtime.LiveBlocks(), 0u);
  // Only the two successful copies count, each with one block and one matching free; failed
  // attempts are left out.
  EXPECT_EQ(runtime.Allocations(), 2u);
  EXPECT_EQ(runtime.Frees(), 2u);
  runtime.TaskFree(block);
  EXPECT_EQ(runtime.BadFrees(), 1u) << "a foreign block is reported, not freed";
}

TEST(MediaBufferTest, HoldsItsBytesLengthAndReferences) {
  CMediaBuffer* buffer = nullptr;
  EXPECT_EQ(CMediaBuffer::Create(16, nullptr), E_POINTER);
  ASSERT_EQ(CMediaBuffer::Create(16, &buffer), S_OK);
  DWORD capacity = 0;
  ASSERT_EQ(buffer->GetMaxLength(&capacity), S_OK);
  EXPECT_EQ(capacity, 16u);
  BYTE* data = nullptr;
  // The odd start value proves that the length of 0 was really written.
  DWORD length = 9;
  ASSERT_EQ(buffer->GetBufferAndLength(&data, &length), S_OK);
  EXPECT_EQ(data, buffer->Data());
  EXPECT_EQ(length, 0u);
  // The limit is inclusive: 16 bytes fit the capacity of 16, 17 do not.
  EXPECT_EQ(buffer->SetLength(17), E_INVALIDARG);
  ASSERT_EQ(buffer->SetLength(16), S_OK);
  // Either result may be left out, but not both.
  ASSERT_EQ(buffer->GetBufferAndLength(nullptr, &length), S_OK);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(buffer->GetBufferAndLength(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(buffer->GetMaxLength(nullptr), E_POINTER);
  std::memset(data, 0xAB, 16);

  IMediaBuffer* asBuffer = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IMediaBuffer, reinterpret_cast<void**>(&asBuffer)), S_OK);
  EXPECT_EQ(asBuffer, buffer);
  // Starts non-null so that the check below shows a failed query clearing the result.
  void* other = &capacity;
  EXPECT_EQ(buffer->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Create gave one reference, QueryInterface the second and this call the third. Both pointers
  // name one object, so releasing through either lowers the same count.
  EXPECT_EQ(buffer->AddRef(), 3u);
  EXPECT_EQ(buffer->Release(), 2u);
  EXPECT_EQ(asBuffer->Release(), 1u);
  EXPECT_EQ(buffer->Release(), 0u);  // destroys it; the leak checker sees anything left

  CMediaBuffer* empty = nullptr;
  // A capacity of zero still gives a valid object, on which even a length of 1 is too long.
  ASSERT_EQ(CMediaBuffer::Create(0, &empty), S_OK);
  EXPECT_EQ(empty->SetLength(1), E_INVALIDARG);
  EXPECT_EQ(empty->Release(), 0u);
}

TEST(MediaBufferTest, AnAlignedBufferStartsOnItsAlignmentAndIsZeroed) {
  // The size of 100 is a multiple of neither alignment, so the start address must be aligned
  // without any help from the size.
  for (std::size_t alignment : {std::size_t{64}, std::size_t{4096}}) {
    SCOPED_TRACE(::testing::Message() << "alignment " << alignment);
    CMediaBuffer* buffer = nullptr;
    ASSERT_EQ(CMediaBuffer::Create(100, &buffer, alignment), S_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->Data()) % alignment, 0u);
    for (DWORD i = 0; i < 100; ++i) ASSERT_EQ(buffer->Data()[i], 0) << i;
    EXPECT_TRUE(buffer->SoleOwner());
    EXPECT_EQ(buffer->AddRef(), 2u);
    EXPECT_FALSE(buffer->SoleOwner());
    EXPECT_EQ(buffer->Release(), 1u);
    EXPECT_EQ(buffer->Release(), 0u);  // freed with the matching aligned delete (ASan checks)
  }
}

}  // namespace
}  // namespace fx::platform
