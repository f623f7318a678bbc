/*
 * Checks how the effect DMO negotiates media types on its one input and one output stream, from
 * offering a type through proposing, testing, storing and clearing it to the buffer sizes reported
 * afterwards. Proposals are TestType records, sent through Set or straight to Dmo(), and the
 * outcome is read back through ReceivedType records, Geometry() and the block count in com. The
 * two streams share state: a type stored on one side limits what the other accepts and becomes the
 * other side's offer, so loops that store types call owned_.reset() or clear a stream between
 * rounds. Several tables break more than one rule in a row, so that the returned code shows which
 * check runs first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dmo_test_support.h"

namespace fx::dmo::test {
namespace {

// A well-formed video subtype other than YUY2, so a type that carries it is refused for its
// subtype and nothing else.
constexpr GUID kSubtypeUyvy = {0x59565955, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Stands in as pUnk and makes the reference count readable. Release never deletes, so an instance
// can live on the stack; the count starts at 1 for the test itself, and each stored type adds one.
struct CountingUnknown : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) noexcept override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return --refs; }
  ULONG refs = 1;
};

// Lets one test body run over both sides: the int selects the input or the output methods, while
// the stream index passed to the DMO stays 0. Tests of bad indexes therefore call Dmo() directly.
class MediaTypesTest : public DmoFixture {
 protected:
  // Sets a type on stream 0 (input) or 1 (output).
  HRESULT Set(int stream, const DMO_MEDIA_TYPE* pmt, DWORD flags = 0) {
    return stream == 0 ? Dmo().SetInputType(0, pmt, flags) : Dmo().SetOutputType(0, pmt, flags);
  }
  HRESULT Current(int stream, DMO_MEDIA_TYPE* pmt) {
    return stream == 0 ? Dmo().GetInputCurrentType(0, pmt) : Dmo().GetOutputCurrentType(0, pmt);
  }
};

TEST_F(MediaTypesTest, StreamCountAndInfo) {
  // Starts at 7 because the expected answer is 1, so a call that returned S_OK without writing
  // would be noticed.
  DWORD in = 7;
  DWORD out = 7;
  EXPECT_EQ(Dmo().GetStreamCount(nullptr, &out), E_POINTER);
  EXPECT_EQ(Dmo().GetStreamCount(&in, nullptr), E_POINTER);
  ASSERT_EQ(Dmo().GetStreamCount(&in, &out), S_OK);
  EXPECT_EQ(in, 1u);
  EXPECT_EQ(out, 1u);

  struct Case {
    DWORD index;
    bool nullFlags;
    HRESULT expected;
  };
  for (const bool output : {false, true}) {
    // Index 1 together with a null pointer yields E_POINTER, so here the pointer is checked before
    // the stream index. The type methods tested below check the index first.
    for (const Case c : {Case{1, true, E_POINTER}, Case{0, true, E_POINTER}, Case{1, false, DMO_E_INVALIDSTREAMINDEX},
                         Case{0, false, S_OK}}) {
      SCOPED_TRACE(::testing::Message() << (output ? "output" : "input") << " index " << c.index);
      DWORD flags = 0xDEADBEEF;
      DWORD* p = c.nullFlags ? nullptr : &flags;
      EXPECT_EQ(output ? Dmo().GetOutputStreamInfo(c.index, p) : Dmo().GetInputStreamInfo(c.index, p), c.expected);
      // A failed call must leave the caller's value alone, which the marker shows; success
      // overwrites it with 0, meaning no stream flags.
      EXPECT_EQ(flags, c.expected == S_OK ? 0u : 0xDEADBEEFu);
    }
  }
}

TEST_F(MediaTypesTest, TypeOffersCheckInOrder) {
  struct Case {
    DWORD stream;
    DWORD typeIndex;
    bool nullType;
    HRESULT expected;
  };
  for (const bool output : {false, true}) {
    // Each row repairs one fault of the row before, which fixes the order of checks: stream index,
    // then type index, then pointer. In the first row all three are wrong and the stream error
    // wins.
    for (const Case c : {Case{1, 1, true, DMO_E_INVALIDSTREAMINDEX}, Case{0, 1, true, DMO_E_NO_MORE_ITEMS},
                         Case{0, 0, true, E_POINTER}, Case{0, 0, false, S_OK}}) {
      SCOPED_TRACE(::testing::Message() << (output ? "output" : "input") << " stream " << c.stream << " type "
                                        << c.typeIndex);
      ReceivedType offer;
      DMO_MEDIA_TYPE* p = c.nullType ? nullptr : offer.get();
      EXPECT_EQ(output ? Dmo().GetOutputType(c.stream, c.typeIndex, p) : Dmo().GetInputType(c.stream, c.typeIndex, p),
                c.expected);
    }
  }
}

// With the other stream unset the offer is the partial Video/YUY2 type, which is itself refused;
// with the other stream set it is a deep copy of that stream's type.
TEST_F(MediaTypesTest, OffersThePartialTypeOrTheOtherStreamsType) {
  ReceivedType partial;
  // Garbage in the record proves that the fields compared below are really written. The two
  // pointers go back to null so that nothing releasing the record can follow 0xCD bytes as an
  // address.
  std::memset(partial.get(), 0xCD, sizeof(DMO_MEDIA_TYPE));
  partial.type.pbFormat = nullptr;
  partial.type.pUnk = nullptr;
  ASSERT_EQ(Dmo().GetInputType(0, 0, partial.get()), S_OK);
  EXPECT_TRUE(partial.type.majortype == MEDIATYPE_Video);
  EXPECT_TRUE(partial.type.subtype == MEDIASUBTYPE_YUY2);
  EXPECT_TRUE(partial.type.formattype == GUID_NULL);
  EXPECT_EQ(partial.type.bFixedSizeSamples, 0);
  EXPECT_EQ(partial.type.bTemporalCompression, 0);
  EXPECT_EQ(partial.type.lSampleSize, 0u);
  EXPECT_EQ(partial.type.cbFormat, 0u);
  EXPECT_EQ(partial.type.pbFormat, nullptr);
  // The offer has neither a format type nor fixed-size samples, and either lack is enough for a
  // refusal. A host has to complete it before proposing it.
  EXPECT_EQ(Dmo().SetInputType(0, partial.get(), 0), DMO_E_TYPE_NOT_ACCEPTED);

  TestType t({.biWidth = 640, .biHeight = 360});
  ASSERT_EQ(Dmo().SetOutputType(0, t.get(), 0), S_OK);
  ReceivedType copy;
  ASSERT_EQ(Dmo().GetInputType(0, 0, copy.get()), S_OK);
  EXPECT_TRUE(copy.type.formattype == FORMAT_VideoInfo);
  EXPECT_EQ(copy.type.lSampleSize, t->lSampleSize);
  ASSERT_EQ(copy.type.cbFormat, t->cbFormat);
  // A different address with equal bytes is what makes this a deep copy: the caller can free its
  // block without touching the stored type.
  EXPECT_NE(copy.type.pbFormat, t->pbFormat);
  EXPECT_TRUE(com.IsLive(copy.type.pbFormat));
  EXPECT_EQ(std::memcmp(copy.type.pbFormat, t->pbFormat, t->cbFormat), 0);

  // The output offer depends on the input stream, which is still unset. The type stored on the
  // output itself is not offered back.
  ReceivedType stillPartial;
  ASSERT_EQ(Dmo().GetOutputType(0, 0, stillPartial.get()), S_OK);
  EXPECT_TRUE(stillPartial.type.formattype == GUID_NULL);

  // Copying the output's type needs a format block, so the failed allocation surfaces here. The
  // caller must get the error and no pbFormat that it might try to free.
  com.FailAllAllocations(true);
  ReceivedType failed;
  EXPECT_EQ(Dmo().GetInputType(0, 0, failed.get()), E_OUTOFMEMORY);
  EXPECT_EQ(failed.type.pbFormat, nullptr);
}

// The values index kNames in PrintTo, so both lists must keep the same order. Unacceptable means a
// type that is good except for bFixedSizeSamples being 0.
enum class Proposal { Null, Acceptable, Unacceptable };

// One call on a DMO with no types set. The stored field says whether a current type exists
// afterwards, which expected alone cannot tell: S_OK is also returned by clearing and by testing.
struct SetCase {
  DWORD streamIndex;
  Proposal proposal;
  DWORD flags;
  HRESULT expected;
  bool stored;
};

// GoogleTest finds this overload through the namespace of SetCase and uses it to print the
// parameter of a failing case; without it the raw bytes would be shown.
void PrintTo(const SetCase& c, std::ostream* os) {
  static const char* const kNames[] = {"null", "acceptable", "unacceptable"};
  *os << "stream " << c.streamIndex << " " << kNames[static_cast<int>(c.proposal)] << " flags " << c.flags;
}

// The int in the tuple is the side, 0 for input and 1 for output. SetCase::streamIndex is the
// index handed to the DMO, which is valid only when 0.
class SetTypeTest : public MediaTypesTest, public ::testing::WithParamInterface<std::tuple<int, SetCase>> {};

// GoogleTest builds a new fixture for each parameter, so no earlier row can leave a type on either
// stream and the pair rules stay out of play.
TEST_P(SetTypeTest, ChecksInOrderAndStoresOnlyWithoutFlags) {
  const int stream = std::get<0>(GetParam());
  const SetCase& c = std::get<1>(GetParam());
  TestType good({.biWidth = 320, .biHeight = 240});
  TestType bad({.biWidth = 320, .biHeight = 240});
  bad->bFixedSizeSamples = 0;
  const DMO_MEDIA_TYPE* pmt = c.proposal == Proposal::Null ? nullptr
                              : c.proposal == Proposal::Acceptable ? good.get()
                                                                   : bad.get();
  HRESULT hr = stream == 0 ? Dmo().SetInputType(c.streamIndex, pmt, c.flags)
                           : Dmo().SetOutputType(c.streamIndex, pmt, c.flags);
  EXPECT_EQ(hr, c.expected);
  ReceivedType current;
  EXPECT_EQ(Current(stream, current.get()), c.stored ? S_OK : DMO_E_TYPE_NOT_SET);
  // A stored type of 320 pixels at 16 bits gives a stride of 320 * 2 = 640 bytes. Otherwise the
  // stride keeps its initial 0.
  EXPECT_EQ(Dmo().Geometry().stride[stream], c.stored ? 640 : 0) << "only a stored type takes the geometry";
}

// Thirteen rows on two sides give 26 tests. The rows fix the order: a bad index beats everything,
// then the clear flag wins even over a null or bad type and over the test-only flag, then null is
// refused, then the type is judged. Flag value 4 is neither named flag: a refusal is still an
// error and not S_FALSE, and an accepted type is not stored, since storing needs flags of exactly
// 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SetTypeTest,
    ::testing::Combine(
        ::testing::Values(0, 1),
        ::testing::Values(
            SetCase{1, Proposal::Null, DMO_SET_TYPEF_CLEAR, DMO_E_INVALIDSTREAMINDEX, false},
            SetCase{1, Proposal::Acceptable, 0, DMO_E_INVALIDSTREAMINDEX, false},
            SetCase{0, Proposal::Null, DMO_SET_TYPEF_CLEAR, S_OK, false},
            SetCase{0, Proposal::Unacceptable, DMO_SET_TYPEF_CLEAR | DMO_SET_TYPEF_TEST_ONLY, S_OK, false},
            SetCase{0, Proposal::Acceptable, DMO_SET_TYPEF_CLEAR, S_OK, false},
            SetCase{0, Proposal::Null, 0, E_POINTER, false},
            SetCase{0, Proposal::Null, DMO_SET_TYPEF_TEST_ONLY, E_POINTER, false},
            SetCase{0, Proposal::Unacceptable, 0, DMO_E_TYPE_NOT_ACCEPTED, false},
            SetCase{0, Proposal::Unacceptable, DMO_SET_TYPEF_TEST_ONLY, S_FALSE, false},
            SetCase{0, Proposal::Unacceptable, 4, DMO_E_TYPE_NOT_ACCEPTED, false},
            SetCase{0, Proposal::Acceptable, DMO_SET_TYPEF_TEST_ONLY, S_OK, false},
            SetCase{0, Proposal::Acceptable, 4, S_OK, false},
            SetCase{0, Proposal::Acceptable, 0, S_OK, true})));

// Rules that look at the proposed type alone.
TEST_F(MediaTypesTest, RefusesSingleTypesByEveryRule) {
  // The change runs on a finished type and is null where the size alone matters. cbFormatDelta
  // shifts the block size away from that of the header chosen by v2: 88 - 1 = 87 bytes for
  // VIDEOINFOHEADER.
  struct Case {
    const char* what;
    void (*change)(DMO_MEDIA_TYPE&);
    bool v2;
    int32_t cbFormatDelta;
    bool accepted;
  };
  // The two flags are tested differently: any non-zero bFixedSizeSamples passes, 2 included, while
  // bTemporalCompression is refused at 1 but passes at 2. The block size is a minimum set by the
  // format type and not by the header really present: 112 bytes tagged as VIDEOINFOHEADER satisfy
  // its 88, but 88 bytes tagged as VIDEOINFOHEADER2 fall short of 112.
  const Case cases[] = {
      {"variable-size samples", [](DMO_MEDIA_TYPE& t) { t.bFixedSizeSamples = 0; }, false, 0, false},
      {"fixed-size flag 2", [](DMO_MEDIA_TYPE& t) { t.bFixedSizeSamples = 2; }, false, 0, true},
      {"temporal compression 1", [](DMO_MEDIA_TYPE& t) { t.bTemporalCompression = 1; }, false, 0, false},
      {"temporal compression 2", [](DMO_MEDIA_TYPE& t) { t.bTemporalCompression = 2; }, false, 0, true},
      {"other major type", [](DMO_MEDIA_TYPE& t) { t.majortype = FORMAT_VideoInfo; }, false, 0, false},
      {"other subtype", [](DMO_MEDIA_TYPE& t) { t.subtype = kSubtypeUyvy; }, false, 0, false},
      {"unknown format type", [](DMO_MEDIA_TYPE& t) { t.formattype = MEDIATYPE_Video; }, false, 0, false},
      {"no format type", [](DMO_MEDIA_TYPE& t) { t.formattype = GUID_NULL; }, false, 0, false},
      {"VIDEOINFOHEADER of 87 bytes", nullptr, false, -1, false},
      {"VIDEOINFOHEADER of 88 bytes", nullptr, false, 0, true},
      {"VIDEOINFOHEADER of 89 bytes", nullptr, false, 1, true},
      {"VIDEOINFOHEADER2 of 111 bytes", nullptr, true, -1, false},
      {"VIDEOINFOHEADER2 of 112 bytes", nullptr, true, 0, true},
      {"VIDEOINFOHEADER2 tagged as VIDEOINFOHEADER", [](DMO_MEDIA_TYPE& t) { t.formattype = FORMAT_VideoInfo; }, true,
       0, true},
      {"VIDEOINFOHEADER tagged as VIDEOINFOHEADER2", [](DMO_MEDIA_TYPE& t) { t.formattype = FORMAT_VideoInfo2; },
       false, 0, false},
      {"no block behind a large size", [](DMO_MEDIA_TYPE& t) { t.pbFormat = nullptr; }, false, 0, false},
      {"no block, VIDEOINFOHEADER2", [](DMO_MEDIA_TYPE& t) { t.pbFormat = nullptr; }, true, 0, false},
  };
  for (const Case& c : cases) {
    for (const int stream : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", stream " << stream);
      // Drops the DMO along with the type stored in the round before. Otherwise the type accepted
      // on stream 0 would be compared with the one proposed on stream 1, and the pair rules could
      // decide the result.
      owned_.reset();
      TestType t({.v2 = c.v2}, c.cbFormatDelta);
      if (c.change != nullptr) c.change(*t.get());
      // The test-only call goes first and must not store anything. The same verdict is reported in
      // two ways: a refusal is S_FALSE when testing and an error when setting.
      EXPECT_EQ(Set(stream, t.get(), DMO_SET_TYPEF_TEST_ONLY), c.accepted ? S_OK : S_FALSE);
      EXPECT_EQ(Set(stream, t.get()), c.accepted ? S_OK : DMO_E_TYPE_NOT_ACCEPTED);
    }
  }
}

// Rules that compare the proposed type with the type of the other stream.
TEST_F(MediaTypesTest, ChecksPairsAgainstTheOtherStream) {
  // The type in first is stored on firstStream, then second is proposed on the other stream. An
  // empty FormatSpec is 720 x 480 at 16 bits, so a row names only what differs from that.
  struct Case {
    const char* what;
    int firstStream;
    FormatSpec first;
    FormatSpec second;
    bool accepted;
  };
  // A side's picture size is the right or bottom edge of its target rectangle, or biWidth and the
  // absolute biHeight where that edge is 0. Without target edges the sizes must match, so 720
  // beside 800 is refused. A target edge of 720 on the input lets the same 720 go into 800. The
  // comparison runs from input to output whichever was set first: an input of 640 fits an output
  // of 720, but 720 does not fit 640.
  const Case cases[] = {
      {"same types", 0, {}, {}, true},
      {"input 16 bits set, output 24 proposed", 0, {}, {.bitCount = 24}, false},
      {"output 16 bits set, input 24 proposed: the stored output is compared", 1, {}, {.bitCount = 24}, true},
      {"heights 480 and -480", 0, {.biHeight = 480}, {.biHeight = -480}, true},
      {"input 640 wide by its target on 720, output 720", 0, {.rcTarget = {0, 0, 640, 0}}, {}, true},
      {"output 720 set first, input 640 wide by its target", 1, {}, {.rcTarget = {0, 0, 640, 0}}, true},
      {"input 720, output 640 wide by its target", 0, {}, {.rcTarget = {0, 0, 640, 0}}, false},
      {"output 640 wide by its target set first, input 720", 1, {.rcTarget = {0, 0, 640, 0}}, {}, false},
      {"source rectangles are not compared", 0, {.rcSource = {0, 0, 720, 480}}, {.rcSource = {0, 0, 320, 240}}, true},
      {"input 480 high, output 240 high by its target", 0, {}, {.rcTarget = {0, 0, 0, 240}}, false},
      {"input 240 high by its target, output 480", 0, {.rcTarget = {0, 0, 0, 240}}, {}, true},
      {"no rectangles, widths 720 and 800", 0, {}, {.biWidth = 800}, false},
      {"target width on one side only, 720 into 800", 0, {.rcTarget = {0, 0, 720, 0}}, {.biWidth = 800}, true},
      {"no rectangles, heights 480 and 576", 0, {}, {.biHeight = 576}, false},
      {"target height on one side only, 480 into 576", 0, {.rcTarget = {0, 0, 0, 480}}, {.biHeight = 576}, true},
      {"VIDEOINFOHEADER beside VIDEOINFOHEADER2", 0, {}, {.v2 = true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    owned_.reset();
    TestType first(c.first);
    TestType second(c.second);
    ASSERT_EQ(Set(c.firstStream, first.get()), S_OK);
    const int other = 1 - c.firstStream;
    EXPECT_EQ(Set(other, second.get(), DMO_SET_TYPEF_TEST_ONLY), c.accepted ? S_OK : S_FALSE);
    EXPECT_EQ(Set(other, second.get()), c.accepted ? S_OK : DMO_E_TYPE_NOT_ACCEPTED);
  }
}

// Calls the pair check directly, because SetInputType would refuse this type for its target edge
// of 721 on a width of 720.
TEST_F(MediaTypesTest, CheckTypePairAcceptsBeforeReadingTheFormatWhenTheOtherIsUnset) {
  TestType wide({.biWidth = 720, .rcTarget = {0, 0, 721, 0}});
  // A zeroed record stands for a stream without a type. The null format pointer shows that the
  // check returns before it needs the parsed format.
  DMO_MEDIA_TYPE unset{};
  EXPECT_EQ(Dmo().CheckTypePair(0, wide.get(), nullptr, &unset), S_OK);
  EXPECT_EQ(Dmo().SetInputType(0, wide.get(), 0), DMO_E_TYPE_NOT_ACCEPTED) << "the format test still refuses it";

  // Against a set type, the major type and subtype are compared first, on either stream.
  TestType other;
  // Everything but the subtype equals the proposed type, so the refusal can come from nothing
  // else.
  other->subtype = kSubtypeUyvy;
  TestType proposed;
  VideoFormat format;
  ASSERT_EQ(CVideoFxDmo::GetVideoFormat(proposed.get(), &format), S_OK);
  for (const int stream : {0, 1}) {
    EXPECT_EQ(Dmo().CheckTypePair(stream, proposed.get(), &format, other.get()), DMO_E_TYPE_NOT_ACCEPTED);
  }
}

TEST_F(MediaTypesTest, GetVideoFormatReadsAndChecksTheBlock) {
  VideoFormat format;
  // The edges read back below, 1, 300, 4 and 640, all differ, so a mixed-up edge or rectangle
  // would show. The target edges also sit exactly on the limits, 640 wide and 360 high in absolute
  // terms, which is still allowed.
  TestType t({.v2 = true, .biWidth = 640, .biHeight = -360, .bitCount = 24, .rcSource = {1, 2, 600, 300},
              .rcTarget = {3, 4, 640, 360}});
  EXPECT_EQ(CVideoFxDmo::GetVideoFormat(nullptr, &format), E_POINTER);
  EXPECT_EQ(CVideoFxDmo::GetVideoFormat(t.get(), nullptr), E_POINTER);
  ASSERT_EQ(CVideoFxDmo::GetVideoFormat(t.get(), &format), S_OK);
  EXPECT_EQ(format.biWidth, 640);
  EXPECT_EQ(format.biHeight, -360);
  EXPECT_EQ(format.biBitCount, 24);
  EXPECT_EQ(format.rcSource.left, 1);
  EXPECT_EQ(format.rcSource.bottom, 300);
  EXPECT_EQ(format.rcTarget.top, 4);
  EXPECT_EQ(format.rcTarget.right, 640);

  struct Case {
    const char* what;
    FormatSpec spec;
    int32_t cbFormatDelta;
    HRESULT expected;
    // Tells whether the caller's struct is filled in. A rectangle out of bounds is found after the
    // fields have been copied, so a refusal may still leave them written; a short block is refused
    // before anything is read from it.
    enum { Unwritten, Written } results;
  };
  // The right edge may reach biWidth and the bottom edge the absolute biHeight, but not one more:
  // with a height of -480, 480 passes and 481 fails. For INT32_MIN the absolute height is
  // 2147483648, one more than an int32_t holds, so the bound must not wrap negative; INT32_MAX
  // then lies below it and passes.
  const Case cases[] = {
      {"target right one beyond the width", {.biWidth = 720, .rcTarget = {0, 0, 721, 0}}, 0, DMO_E_TYPE_NOT_ACCEPTED,
       Case::Written},
      {"source right one beyond the width", {.biWidth = 720, .rcSource = {0, 0, 721, 0}}, 0, DMO_E_TYPE_NOT_ACCEPTED,
       Case::Written},
      {"target right at the width", {.biWidth = 720, .rcTarget = {0, 0, 720, 0}}, 0, S_OK, Case::Written},
      {"source bottom at the absolute height", {.biHeight = -480, .rcSource = {0, 0, 0, 480}}, 0, S_OK, Case::Written},
      {"source bottom one beyond the absolute height", {.biHeight = -480, .rcSource = {0, 0, 0, 481}}, 0,
       DMO_E_TYPE_NOT_ACCEPTED, Case::Written},
      {"target bottom one beyond", {.biHeight = 480, .rcTarget = {0, 0, 0, 481}}, 0, DMO_E_TYPE_NOT_ACCEPTED,
       Case::Written},
      {"most negative height", {.biHeight = INT32_MIN, .rcTarget = {0, 0, 0, INT32_MAX}}, 0, S_OK, Case::Written},
      {"negative rectangle edges", {.rcSource = {0, 0, -5, -5}, .rcTarget = {0, 0, -5, -5}}, 0, S_OK, Case::Written},
      {"short block", {}, -1, DMO_E_TYPE_NOT_ACCEPTED, Case::Unwritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestType type(c.spec, c.cbFormatDelta);
    VideoFormat result;
    // A marker that no row uses as its width, so an untouched result can be told from a written
    // one.
    result.biWidth = 0x5EED;
    EXPECT_EQ(CVideoFxDmo::GetVideoFormat(type.get(), &result), c.expected);
    if (c.results == Case::Unwritten) {
      EXPECT_EQ(result.biWidth, 0x5EED);
    } else {
      EXPECT_EQ(result.biWidth, c.spec.biWidth);
    }
  }
  TestType unknown;
  // A subtype GUID is no known format type. This is a third outcome beside written and unwritten:
  // the call fails and also zeroes the results.
  unknown->formattype = MEDIASUBTYPE_YUY2;
  format.biWidth = 0x5EED;
  EXPECT_EQ(CVideoFxDmo::GetVideoFormat(unknown.get(), &format), DMO_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(format.biWidth, 0) << "an unknown format type clears the results";
  // This edge was 640 from the first successful read, so 0 here shows that the clearing reaches
  // the rectangles too.
  EXPECT_EQ(format.rcTarget.right, 0);
}

// The input takes its picture from the target rectangle, the output from the source rectangle;
// strides come from biWidth; the bit count is shared; the split follows at once.
TEST_F(MediaTypesTest, SettingATypeTakesTheGeometryOfItsStream) {
  Dmo().SetScaleWithoutSplit(50);
  // The source rectangle of 100 x 100 is a decoy: if the input read it, the width below would be
  // 100 and not 640.
  TestType in({.biWidth = 720, .biHeight = -480, .rcSource = {0, 0, 100, 100}, .rcTarget = {0, 0, 640, 360}});
  ASSERT_EQ(Dmo().SetInputType(0, in.get(), 0), S_OK);
  // A reference into the DMO, so the later checks through g see the geometry as it is after each
  // call. It must not be used after the DMO is destroyed.
  const FrameGeometry& g = Dmo().Geometry();
  EXPECT_EQ(g.width[0], 640);
  // The stride covers the whole bitmap row, 720 * 2 = 1440 bytes, and not just the 640 pixels of
  // the picture.
  EXPECT_EQ(g.stride[0], 1440);
  EXPECT_EQ(g.bitCount, 16);
  // The picture row is 640 * 2 = 1280 bytes, and a scale of 50 halves it into 640 skipped and 640
  // processed. That this holds before any output type is set shows that setting the input alone
  // updates the split.
  EXPECT_EQ(Dmo().Split().skipBytes, 640u);
  EXPECT_EQ(Dmo().Split().processedBytes, 640u);

  // With an empty target rectangle the pair check sees 720 x 480, into which the input's 640 x 360
  // fits. The 704 of the source rectangle affects the output width alone.
  TestType out({.biWidth = 720, .biHeight = -480, .rcSource = {0, 0, 704, 0}, .rcTarget = {0, 0, 0, 0}});
  ASSERT_EQ(Dmo().SetOutputType(0, out.get(), 0), S_OK);
  EXPECT_EQ(g.width[1], 704);
  EXPECT_EQ(g.stride[1], 1440);
  EXPECT_EQ(g.width[0], 640) << "the input geometry stays";

  // Test-only and clear change no geometry; the split and the types stay as they were.
  TestType other({.biWidth = 800, .biHeight = 600, .bitCount = 16});
  // Refused by the pair check: without target edges 800 would have to equal the output's 720.
  EXPECT_EQ(Dmo().SetInputType(0, other.get(), DMO_SET_TYPEF_TEST_ONLY), S_FALSE);
  // Acceptable with its target of 320 in 720, so the unchanged width below is due to the test-only
  // flag and not to a refusal.
  TestType smaller({.biWidth = 720, .biHeight = 480, .rcTarget = {0, 0, 320, 0}});
  EXPECT_EQ(Dmo().SetInputType(0, smaller.get(), DMO_SET_TYPEF_TEST_ONLY), S_OK);
  EXPECT_EQ(Dmo().SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
  EXPECT_EQ(g.width[0], 640);
  EXPECT_EQ(g.stride[0], 1440);
  EXPECT_EQ(Dmo().Split().skipBytes, 640u);
  ReceivedType current;
  EXPECT_EQ(Dmo().GetInputCurrentType(0, current.get()), DMO_E_TYPE_NOT_SET);
  ReceivedType output;
  // Clearing the input must leave the output's record alone, down to the bytes of its format
  // block.
  ASSERT_EQ(Dmo().GetOutputCurrentType(0, output.get()), S_OK);
  EXPECT_EQ(std::memcmp(output.type.pbFormat, out->pbFormat, out->cbFormat), 0);
}

TEST_F(MediaTypesTest, CurrentTypesCheckInOrder) {
  struct Case {
    DWORD index;
    bool nullType;
    bool set;
    HRESULT expected;
  };
  for (const int stream : {0, 1}) {
    // The order is index, pointer, then whether a type is set. The second row has a null pointer
    // and no type, and the pointer error wins.
    for (const Case c : {Case{1, true, true, DMO_E_INVALIDSTREAMINDEX}, Case{0, true, false, E_POINTER},
                         Case{0, false, false, DMO_E_TYPE_NOT_SET}, Case{0, false, true, S_OK}}) {
      SCOPED_TRACE(::testing::Message() << "stream " << stream << " index " << c.index << " set " << c.set);
      // Starts each row without types; the rows that expect an unset stream depend on it.
      owned_.reset();
      TestType t;
      if (c.set) {
        ASSERT_EQ(Set(stream, t.get()), S_OK);
      }
      ReceivedType copy;
      DMO_MEDIA_TYPE* p = c.nullType ? nullptr : copy.get();
      EXPECT_EQ(stream == 0 ? Dmo().GetInputCurrentType(c.index, p) : Dmo().GetOutputCurrentType(c.index, p),
                c.expected);
      if (c.expected == S_OK) {
        EXPECT_NE(copy.type.pbFormat, t->pbFormat);
        EXPECT_EQ(std::memcmp(copy.type.pbFormat, t->pbFormat, t->cbFormat), 0);
      }
    }
  }
}

TEST_F(MediaTypesTest, SizeInfoChecksInOrderAndAnswersTheSampleSize) {
  DWORD size = 1;
  DWORD lookahead = 1;
  DWORD alignment = 7;
  // All pointers are null as well, so the index must be checked before them. The E_POINTER calls
  // that follow run with no type set, which places the pointer checks before the type check.
  EXPECT_EQ(Dmo().GetInputSizeInfo(1, nullptr, nullptr, nullptr), DMO_E_INVALIDSTREAMINDEX);
  EXPECT_EQ(Dmo().GetInputSizeInfo(0, nullptr, &lookahead, &alignment), E_POINTER);
  EXPECT_EQ(Dmo().GetInputSizeInfo(0, &size, nullptr, &alignment), E_POINTER);
  EXPECT_EQ(Dmo().GetInputSizeInfo(0, &size, &lookahead, nullptr), E_POINTER);
  EXPECT_EQ(Dmo().GetInputSizeInfo(0, &size, &lookahead, &alignment), DMO_E_TYPE_NOT_SET);
  EXPECT_EQ(Dmo().GetOutputSizeInfo(1, nullptr, nullptr), DMO_E_INVALIDSTREAMINDEX);
  EXPECT_EQ(Dmo().GetOutputSizeInfo(0, nullptr, &alignment), E_POINTER);
  EXPECT_EQ(Dmo().GetOutputSizeInfo(0, &size, nullptr), E_POINTER);
  EXPECT_EQ(Dmo().GetOutputSizeInfo(0, &size, &alignment), DMO_E_TYPE_NOT_SET);

  TestType in;
  in->lSampleSize = 1000;  // not the bitmap's biSizeImage
  TestType out;
  out->lSampleSize = 2000;
  ASSERT_EQ(Dmo().SetInputType(0, in.get(), 0), S_OK);
  ASSERT_EQ(Dmo().SetOutputType(0, out.get(), 0), S_OK);
  ASSERT_EQ(Dmo().GetInputSizeInfo(0, &size, &lookahead, &alignment), S_OK);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(lookahead, 0u);
  EXPECT_EQ(alignment, 1u);
  // The input call has just written 1 here, so the value is spoiled again to prove that the output
  // call writes its own.
  alignment = 7;
  ASSERT_EQ(Dmo().GetOutputSizeInfo(0, &size, &alignment), S_OK);
  EXPECT_EQ(size, 2000u);
  EXPECT_EQ(alignment, 1u);

  REFERENCE_TIME latency = 0;
  EXPECT_EQ(Dmo().GetInputMaxLatency(0, &latency), E_NOTIMPL);
  EXPECT_EQ(Dmo().SetInputMaxLatency(0, 10), E_NOTIMPL);
}

// An output type without a sample size (0: variable-size samples) is answered with the bytes of
// one frame, so that a host allocates whole frames; the input side keeps the type's 0.
TEST_F(MediaTypesTest, OutputSizeOfATypeWithoutSampleSizeIsOneFrame) {
  // The size is what the output must report. The input reports 0 in every row.
  struct Case {
    const char* what;
    FormatSpec spec;
    DWORD size;
  };
  // A non-zero biSizeImage is taken as it stands; otherwise the size is the stride times the
  // absolute height. Rows are not padded to four bytes: 721 pixels at 24 bits take 2163. A size
  // that cannot be expressed becomes 0: 65536 * 2 * 32768 is 4294967296, one more than a DWORD
  // holds, and 0x7FFFFFFF * 2 read as a signed 32-bit stride is -2.
  const Case cases[] = {
      {"biSizeImage", {.biSizeImage = 0xBAD}, 0xBAD},
      {"stride x height", {.biSizeImage = 0}, 720 * 2 * 480},
      {"VIDEOINFOHEADER2, top-down", {.v2 = true, .biWidth = 640, .biHeight = -360, .biSizeImage = 0}, 640 * 2 * 360},
      {"rows wider than the wrapper's buffer", {.biWidth = 8200, .biHeight = 4, .biSizeImage = 0}, 8200 * 2 * 4},
      {"odd width, 24 bits", {.biWidth = 721, .bitCount = 24, .biSizeImage = 0}, 2163 * 480},
      {"rectangles do not count", {.biSizeImage = 0, .rcSource = {0, 0, 320, 240}, .rcTarget = {0, 0, 320, 240}},
       720 * 2 * 480},
      {"more than a DWORD holds", {.biWidth = 65536, .biHeight = 32768, .biSizeImage = 0}, 0},
      {"stride wraps negative", {.biWidth = 0x7FFFFFFF, .biHeight = 1, .biSizeImage = 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestType type(c.spec);
    type->lSampleSize = 0;
    // The input type of the round before would be compared with the new output type and mostly
    // refuse it. Clearing it first lets the output be set freely, and the input then matches
    // because it gets the same type.
    ASSERT_EQ(Dmo().SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
    ASSERT_EQ(Dmo().SetOutputType(0, type.get(), 0), S_OK);
    ASSERT_EQ(Dmo().SetInputType(0, type.get(), 0), S_OK);
    DWORD size = 1;
    DWORD lookahead = 1;
    DWORD alignment = 7;
    ASSERT_EQ(Dmo().GetOutputSizeInfo(0, &size, &alignment), S_OK);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(alignment, 1u);
    ASSERT_EQ(Dmo().GetInputSizeInfo(0, &size, &lookahead, &alignment), S_OK);
    EXPECT_EQ(size, 0u);
  }
}

// Each stored record owns a block and a reference on pUnk, given back when it is replaced,
// cleared or destroyed.
TEST_F(MediaTypesTest, StoredTypesOwnTheirBlockAndReference) {
  // Declared in the test body while the DMO belongs to the fixture, so the DMO has to drop its
  // references before this object goes out of scope. The owned_.reset() below sees to that.
  CountingUnknown unknown;
  TestType t;
  t->pUnk = &unknown;
  ASSERT_EQ(Dmo().SetInputType(0, t.get(), 0), S_OK);
  EXPECT_EQ(unknown.refs, 2u);
  // Counts the stored copy of the format block; the block of t itself is not included, which is
  // why the count can reach 0 at the end while t still exists.
  EXPECT_EQ(com.LiveBlocks(), 1u);
  ASSERT_EQ(Dmo().SetInputType(0, t.get(), 0), S_OK);
  EXPECT_EQ(unknown.refs, 2u) << "the replaced record let go of its reference";
  EXPECT_EQ(com.LiveBlocks(), 1u);
  ASSERT_EQ(Dmo().SetOutputType(0, t.get(), 0), S_OK);
  // One reference for the test and one for each of the two streams.
  EXPECT_EQ(unknown.refs, 3u);
  ASSERT_EQ(Dmo().SetOutputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
  EXPECT_EQ(unknown.refs, 2u);
  EXPECT_EQ(com.LiveBlocks(), 1u);
  owned_.reset();
  EXPECT_EQ(unknown.refs, 1u);
  EXPECT_EQ(com.LiveBlocks(), 0u);
}

// When the copy of a new type fails, the old record is already gone: the stream is not set, the
// geometry follows the new type, and the failure is returned.
TEST_F(MediaTypesTest, AFailedCopyLeavesTheStreamUnset) {
  for (const int stream : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "stream " << stream);
    // Without a new DMO the second round would fail early: the 640 x 480 input left by the first
    // would refuse the 320 x 240 output.
    owned_.reset();
    TestType old({.biWidth = 320, .biHeight = 240});
    TestType replacement({.biWidth = 640, .biHeight = 480});
    ASSERT_EQ(Set(stream, old.get()), S_OK);
    // Makes the next allocation fail, which is the format block for the replacement's copy. The
    // failure applies once, so the retry at the end goes through.
    com.FailAllocation(1);
    EXPECT_EQ(Set(stream, replacement.get()), E_OUTOFMEMORY);
    EXPECT_EQ(com.LiveBlocks(), 0u) << "the old block was freed, the new one never allocated";
    ReceivedType current;
    EXPECT_EQ(Current(stream, current.get()), DMO_E_TYPE_NOT_SET);
    // The stride is already that of the replacement, 640 * 2 = 1280, where the old type had 640.
    // Geometry alone therefore does not tell whether a type is set.
    EXPECT_EQ(Dmo().Geometry().stride[stream], 1280);
    EXPECT_EQ(Set(stream, replacement.get()), S_OK) << "the next attempt succeeds";
  }
}

}  // namespace
}  // namespace fx::dmo::test
