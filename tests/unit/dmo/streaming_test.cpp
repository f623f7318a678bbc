/*
 * Drives a media object's streaming calls with fake buffers and checks what leaves it, what it
 * keeps and how many references it owns. ProcessInput takes a reference to one buffer and stores
 * its times; ProcessOutput then turns the held bytes into output pieces, and the reference goes
 * with the last piece, a flush or the object's destruction. The types have to be set before data
 * can flow, since the row strides they give decide where a piece may end. The kernel used here
 * inverts bytes, so processed data is compared with the complement of the input and copied data
 * with the input itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "dmo_test_support.h"
#include "fake_media_buffer.h"

namespace fx::dmo::test {
namespace {

using platform::FakeMediaBuffer;

// No test passes this value as an input time, so finding it after a call shows that the field was
// not written.
constexpr REFERENCE_TIME kSentinelTime = 0x0BADF00D;

// The object starts without types. Tests of the type checks rely on that and call SetTypes later
// or not at all.
class StreamingTest : public DmoFixture {
 protected:
  // 8 pixels of 16 bits: 16-byte rows on both streams, the whole row processed.
  void SetTypes(int32_t outWidth = 8) {
    // A width of 8 gives 16-byte rows and a width of 12 gives 24-byte rows. The caller that asks
    // for 12 sets acceptAnyPair first, because the two pictures then differ in width.
    TestType in({.biWidth = 8, .biHeight = 4});
    TestType out({.biWidth = outWidth, .biHeight = 4});
    Dmo().put_scale(100);
    // A failed ASSERT returns from this helper only, so the calling test still runs on after it.
    ASSERT_EQ(Dmo().SetInputType(0, in.get(), 0), S_OK);
    ASSERT_EQ(Dmo().SetOutputType(0, out.get(), 0), S_OK);
  }

  // Fills the whole capacity, not just the current length. Counting from 1 gives every byte of the
  // buffers used here its own value (the largest has 144), so a piece taken from the wrong row or
  // offset cannot match by chance.
  static void FillPattern(FakeMediaBuffer& buffer) {
    for (DWORD i = 0; i < buffer.Capacity(); ++i) buffer.Data()[i] = static_cast<BYTE>(i + 1);
  }

  // The status and times are prefilled so that a test can tell a field left alone from one set to
  // zero: a refused call leaves 0xDEADBEEF, while a call with nothing held writes 0. The
  // descriptor takes no reference to the buffer.
  static DMO_OUTPUT_DATA_BUFFER Descriptor(IMediaBuffer* buffer) {
    DMO_OUTPUT_DATA_BUFFER out{};
    out.pBuffer = buffer;
    out.dwStatus = 0xDEADBEEF;
    out.rtTimestamp = kSentinelTime;
    out.rtTimelength = kSentinelTime;
    return out;
  }

  // Passes exactly one descriptor, the count ProcessOutput accepts. The null default for status
  // also exercises calls whose caller does not want the extra status word.
  HRESULT Output(DMO_OUTPUT_DATA_BUFFER& out, DWORD* status = nullptr) {
    return Dmo().ProcessOutput(0, 1, &out, status);
  }
};

// Each call removes only the fault just reported, so the result names the first check that fails.
// The first call has a bad index, a null buffer and no types, and the index wins.
TEST_F(StreamingTest, ProcessInputChecksInOrder) {
  FakeMediaBuffer buffer(64, 64);
  EXPECT_EQ(Dmo().ProcessInput(1, nullptr, 0, 0, 0), DMO_E_INVALIDSTREAMINDEX);
  EXPECT_EQ(Dmo().ProcessInput(0, nullptr, 0, 0, 0), E_POINTER);
  EXPECT_EQ(Dmo().ProcessInput(0, &buffer, 0, 0, 0), DMO_E_TYPE_NOT_SET);
  SetTypes();
  buffer.getBufferResult = E_FAIL;
  EXPECT_EQ(Dmo().ProcessInput(0, &buffer, 0, 0, 0), E_FAIL);
  EXPECT_EQ(buffer.addRefs, 0) << "no reference taken on failure";
  EXPECT_EQ(Dmo().HeldBuffer(), nullptr);
  buffer.getBufferResult = S_OK;
  EXPECT_EQ(Dmo().ProcessInput(0, &buffer, 0, 0, 0), S_OK);
  // The fake starts with one reference belonging to the test, so 2 means that the object added its
  // own.
  EXPECT_EQ(buffer.refs, 2u);
  // The object belongs to the fixture and outlives this local buffer, so its reference has to be
  // given back before the buffer goes out of scope.
  Dmo().Flush();
}

// The order is the array pointer, then the count, then the output type. Until all three pass,
// neither the descriptor nor its buffer is touched.
TEST_F(StreamingTest, ProcessOutputChecksInOrder) {
  FakeMediaBuffer outBuffer(64);
  DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
  // Both entries are valid, so the count of two is the one reason for the refusal.
  DMO_OUTPUT_DATA_BUFFER two[2] = {Descriptor(&outBuffer), Descriptor(&outBuffer)};
  EXPECT_EQ(Dmo().ProcessOutput(0, 1, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(Dmo().ProcessOutput(0, 0, &out, nullptr), E_INVALIDARG);
  EXPECT_EQ(Dmo().ProcessOutput(0, 2, two, nullptr), E_INVALIDARG);
  EXPECT_EQ(Dmo().ProcessOutput(0, 1, &out, nullptr), DMO_E_TYPE_NOT_SET);
  EXPECT_EQ(out.dwStatus, 0xDEADBEEFu);
  EXPECT_EQ(outBuffer.setLengthCalls, 0);
}

TEST_F(StreamingTest, NothingHeldGivesAnEmptyOutput) {
  SetTypes();
  // The buffer starts with length 10, so a length of 0 afterwards must have been set by the call.
  FakeMediaBuffer outBuffer(64, 10);
  DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
  DWORD status = 0xDEADBEEF;
  EXPECT_EQ(Output(out, &status), S_FALSE);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(out.dwStatus, 0u);
  EXPECT_EQ(outBuffer.lastSetLength, 0u);
  EXPECT_EQ(out.rtTimestamp, kSentinelTime);

  outBuffer.setLengthResult = E_FAIL;  // ignored on this path
  EXPECT_EQ(Output(out), S_FALSE);
  // A descriptor without a buffer is accepted too, and its status is still cleared.
  DMO_OUTPUT_DATA_BUFFER none = Descriptor(nullptr);
  EXPECT_EQ(Output(none), S_FALSE);
  EXPECT_EQ(none.dwStatus, 0u);
}

// An input three times the output capacity leaves in three pieces, the first two incomplete, each
// carrying the input's times and each transformed from a row start.
TEST_F(StreamingTest, DeliversALargeBufferInPieces) {
  SetTypes();
  // With 16-byte rows, 144 bytes are 9 rows. An output of 48 bytes takes 3 of them, which makes
  // exactly three pieces.
  FakeMediaBuffer input(144, 144);  // 9 rows
  FillPattern(input);
  ASSERT_EQ(Dmo().ProcessInput(0, &input, DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH, 1000, 400),
            S_OK);
  // INCOMPLETE tells the caller to call ProcessOutput again because input is still held, so the
  // third piece comes without it.
  const DWORD statuses[] = {DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH |
                                DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE,
                            DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH |
                                DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE,
                            DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH};
  for (int piece = 0; piece < 3; ++piece) {
    SCOPED_TRACE(::testing::Message() << "piece " << piece);
    FakeMediaBuffer outBuffer(48);  // 3 rows
    outBuffer.Fill(0xEE);
    DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
    // A start value that is neither of the expected results shows that GetInputStatus really
    // writes the flags.
    DWORD accept = 7;
    ASSERT_EQ(Output(out), S_OK);
    EXPECT_EQ(out.dwStatus, statuses[piece]);
    EXPECT_EQ(out.rtTimestamp, 1000);
    EXPECT_EQ(out.rtTimelength, 400);
    EXPECT_EQ(outBuffer.lastSetLength, 48u);
    // The read position moves on by what was delivered: piece 2 starts at byte 96, which is row 6.
    const BYTE* src = input.Data() + piece * 48;
    for (int i = 0; i < 48; ++i) ASSERT_EQ(outBuffer.Data()[i], static_cast<BYTE>(~src[i])) << "byte " << i;
    ASSERT_EQ(Dmo().GetInputStatus(0, &accept), S_OK);
    // New input is asked for only once the last piece has left, because the buffer stays held
    // until then.
    EXPECT_EQ(accept, piece < 2 ? 0u : DMO_INPUT_STATUSF_ACCEPT_DATA);
  }
  EXPECT_EQ(input.refs, 1u);
  // One AddRef and one Release cover all three pieces; delivering a piece takes no further
  // reference.
  EXPECT_EQ(input.addRefs, 1);
  EXPECT_EQ(input.releases, 1);
}

// The TIME flag alone decides. With it, both the timestamp and the length are passed on and both
// output flags are set, even if TIMELENGTH was not given. Without it neither is, so TIMELENGTH
// alone has no effect.
TEST_F(StreamingTest, TimesTravelOnlyWhenGiven) {
  SetTypes();
  struct Case {
    DWORD flags;
    DWORD status;
  };
  for (const Case c : {Case{0, 0}, Case{DMO_INPUT_DATA_BUFFERF_SYNCPOINT, 0},
                       Case{DMO_INPUT_DATA_BUFFERF_TIMELENGTH, 0},
                       Case{DMO_INPUT_DATA_BUFFERF_TIME, DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH}}) {
    SCOPED_TRACE(::testing::Message() << "input flags " << c.flags);
    // The 32 bytes fit the 64-byte output, so each case empties the object and the next one starts
    // with nothing held.
    FakeMediaBuffer input(32, 32);
    ASSERT_EQ(Dmo().ProcessInput(0, &input, c.flags, 500, 333), S_OK);
    FakeMediaBuffer outBuffer(64);
    DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
    ASSERT_EQ(Output(out), S_OK);
    EXPECT_EQ(out.dwStatus, c.status) << "no sync point is reported";
    EXPECT_EQ(out.rtTimestamp, c.status != 0 ? 500 : kSentinelTime);
    EXPECT_EQ(out.rtTimelength, c.status != 0 ? 333 : kSentinelTime);
  }
}

// Input given while a buffer is held is not refused: it replaces the held buffer, whose
// undelivered data is lost and whose reference is released.
TEST_F(StreamingTest, ANewInputDropsTheHeldOne) {
  SetTypes();
  FakeMediaBuffer first(32, 32);
  first.Fill(0x11);
  FakeMediaBuffer second(32, 32);
  second.Fill(0x22);
  ASSERT_EQ(Dmo().ProcessInput(0, &first, 0, 0, 0), S_OK);
  ASSERT_EQ(Dmo().ProcessInput(0, &second, 0, 0, 0), S_OK);
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(second.refs, 2u);
  FakeMediaBuffer outBuffer(64);
  DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
  ASSERT_EQ(Output(out), S_OK);
  EXPECT_EQ(outBuffer.Data()[0], static_cast<BYTE>(~0x22));
  EXPECT_EQ(Output(out), S_FALSE) << "the first buffer's data never appear";

  // The same buffer given twice keeps one reference.
  ASSERT_EQ(Dmo().ProcessInput(0, &second, 0, 0, 0), S_OK);
  // Replacing a buffer with itself has to add and drop one reference. The count stays at 2, the
  // test's own and the held one.
  ASSERT_EQ(Dmo().ProcessInput(0, &second, 0, 0, 0), S_OK);
  EXPECT_EQ(second.refs, 2u);
  EXPECT_EQ(Dmo().Flush(), S_OK);
  EXPECT_EQ(second.refs, 1u);
}

TEST_F(StreamingTest, InputStatusFollowsTheHeldBuffer) {
  SetTypes();
  DWORD flags = 7;
  EXPECT_EQ(Dmo().GetInputStatus(1, &flags), DMO_E_INVALIDSTREAMINDEX);
  EXPECT_EQ(Dmo().GetInputStatus(0, nullptr), E_POINTER);
  ASSERT_EQ(Dmo().GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, DMO_INPUT_STATUSF_ACCEPT_DATA);
  FakeMediaBuffer input(32, 32);
  // Flush and FreeStreamingResources have to drop the held buffer in the same way, so both go
  // through the same checks.
  for (const bool viaFree : {false, true}) {
    ASSERT_EQ(Dmo().ProcessInput(0, &input, DMO_INPUT_DATA_BUFFERF_TIME, 9, 9), S_OK);
    ASSERT_EQ(Dmo().GetInputStatus(0, &flags), S_OK);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(viaFree ? Dmo().FreeStreamingResources() : Dmo().Flush(), S_OK);
    EXPECT_EQ(input.refs, 1u);
    ASSERT_EQ(Dmo().GetInputStatus(0, &flags), S_OK);
    EXPECT_EQ(flags, DMO_INPUT_STATUSF_ACCEPT_DATA);
    FakeMediaBuffer outBuffer(64);
    DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
    EXPECT_EQ(Output(out), S_FALSE);
  }
  // The stream index is not checked here: 5 is accepted although GetInputStatus already refuses 1.
  EXPECT_EQ(Dmo().Discontinuity(5), S_OK);
  EXPECT_EQ(Dmo().AllocateStreamingResources(), S_OK);
  ReceivedType type;
  EXPECT_EQ(Dmo().GetInputCurrentType(0, type.get()), S_OK) << "flushing keeps the types";
}

// A held buffer of length 0 still counts as input, so the result is S_OK rather than the S_FALSE
// of an object holding nothing. The output length goes from 9 to 0 and the input is released
// without an INCOMPLETE flag.
TEST_F(StreamingTest, AnEmptyHeldBufferFinishesAtOnce) {
  SetTypes();
  FakeMediaBuffer input(32, 0);
  ASSERT_EQ(Dmo().ProcessInput(0, &input, 0, 0, 0), S_OK);
  FakeMediaBuffer outBuffer(64, 9);
  DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
  EXPECT_EQ(Output(out), S_OK);
  EXPECT_EQ(outBuffer.lastSetLength, 0u);
  EXPECT_EQ(out.dwStatus, 0u);
  EXPECT_EQ(input.refs, 1u);
}

// Without an output buffer the call clears both status words and returns S_FALSE, the same code as
// when nothing is held. The caller therefore cannot tell the two apart by the result, but the data
// waits for the next call.
TEST_F(StreamingTest, ANullOutputBufferKeepsTheDataHeld) {
  SetTypes();
  FakeMediaBuffer input(32, 32);
  ASSERT_EQ(Dmo().ProcessInput(0, &input, 0, 0, 0), S_OK);
  DMO_OUTPUT_DATA_BUFFER none = Descriptor(nullptr);
  DWORD status = 5;
  EXPECT_EQ(Output(none, &status), S_FALSE);
  EXPECT_EQ(none.dwStatus, 0u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Dmo().HeldLength(), 32u);
  FakeMediaBuffer outBuffer(64);
  DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
  EXPECT_EQ(Output(out), S_OK);
  EXPECT_EQ(outBuffer.lastSetLength, 32u);
}

// A failing output buffer or transformation: its code, the held state and the caller's status
// as they were.
TEST_F(StreamingTest, OutputFailuresLeaveTheHeldStateAlone) {
  SetTypes();
  struct Case {
    const char* what;
    // Points to the result field of the fake that the case makes fail. It is null for the case
    // that fails through nullData instead.
    HRESULT FakeMediaBuffer::*result;
    bool nullData;
  };
  for (const Case c : {Case{"GetBufferAndLength", &FakeMediaBuffer::getBufferResult, false},
                       Case{"GetMaxLength", &FakeMediaBuffer::getMaxLengthResult, false},
                       Case{"SetLength", &FakeMediaBuffer::setLengthResult, false},
                       Case{"null data pointer", nullptr, true}}) {
    SCOPED_TRACE(c.what);
    FakeMediaBuffer input(48, 48);
    ASSERT_EQ(Dmo().ProcessInput(0, &input, DMO_INPUT_DATA_BUFFERF_TIME, 1, 2), S_OK);
    // The output is smaller than the 48 bytes held, so a success would have delivered one piece of
    // 32. HeldLength still at 48 shows that the failed call consumed nothing.
    FakeMediaBuffer outBuffer(32);
    if (c.result != nullptr) outBuffer.*c.result = E_ACCESSDENIED;
    outBuffer.nullData = c.nullData;
    DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
    EXPECT_EQ(Output(out), c.nullData ? E_POINTER : E_ACCESSDENIED);
    EXPECT_EQ(out.dwStatus, 0xDEADBEEFu);
    EXPECT_EQ(out.rtTimestamp, kSentinelTime);
    EXPECT_EQ(Dmo().HeldLength(), 48u);
    EXPECT_EQ(input.refs, 2u);
    // Room for everything: receiving all 48 bytes in one call shows that the read position did not
    // move during the failure.
    FakeMediaBuffer good(64);
    DMO_OUTPUT_DATA_BUFFER retry = Descriptor(&good);
    EXPECT_EQ(Output(retry), S_OK);
    EXPECT_EQ(good.lastSetLength, 48u);
    EXPECT_EQ(input.refs, 1u);
  }
}

TEST_F(StreamingTest, SwitchedOffPiecesAreCutTheSameAndCopied) {
  SetTypes();
  Dmo().SetEnabled(0);
  FakeMediaBuffer input(100, 100);  // 6 rows and 4 bytes
  FillPattern(input);
  ASSERT_EQ(Dmo().ProcessInput(0, &input, 0, 0, 0), S_OK);
  DWORD offset = 0;
  // A 40-byte output holds two whole 16-byte rows, so 32 bytes leave and the other 8 stay unused.
  // After two such pieces 36 bytes remain, which fit as two rows and the 4 bytes after them.
  for (const DWORD expected : {32u, 32u, 36u}) {
    FakeMediaBuffer outBuffer(40);
    DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
    ASSERT_EQ(Output(out), S_OK);
    EXPECT_EQ(out.dwStatus, expected == 32 ? DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE : 0u);
    EXPECT_EQ(outBuffer.lastSetLength, expected);
    for (DWORD i = 0; i < expected; ++i) ASSERT_EQ(outBuffer.Data()[i], input.Data()[offset + i]);
    offset += expected;
  }
  // With processing off, the bytes are copied without a single kernel call.
  EXPECT_TRUE(Dmo().calls.empty());
}

// Types set or cleared while a buffer is held: the next ProcessOutput works with the geometry in
// force, and a cleared output type stops it without losing the data.
TEST_F(StreamingTest, TypeChangesWhileHoldingAreSafe) {
  SetTypes();
  FakeMediaBuffer input(64, 64);
  FillPattern(input);
  ASSERT_EQ(Dmo().ProcessInput(0, &input, 0, 0, 0), S_OK);
  ASSERT_EQ(Dmo().SetOutputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
  FakeMediaBuffer outBuffer(128);
  outBuffer.Fill(0xEE);
  DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
  EXPECT_EQ(Output(out), DMO_E_TYPE_NOT_SET);
  EXPECT_EQ(Dmo().HeldLength(), 64u);

  // A wider output row: 16 input bytes go into each 24-byte output row, and the length given to
  // the output covers the rows written.
  Dmo().acceptAnyPair = true;
  TestType wider({.biWidth = 12, .biHeight = 4});
  ASSERT_EQ(Dmo().SetOutputType(0, wider.get(), 0), S_OK);
  // ProcessOutput tests the output type only. With the input type cleared, the 16-byte input
  // stride of the former type stays in force, and the held data can still be delivered.
  ASSERT_EQ(Dmo().SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
  ASSERT_EQ(Output(out), S_OK);
  EXPECT_EQ(Dmo().calls.size(), 4u);
  // Four rows of 24 bytes make 96, more than the 64 input bytes. The length therefore counts
  // output strides, not bytes consumed.
  EXPECT_EQ(outBuffer.lastSetLength, 96u);
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(::testing::Message() << "row " << r);
    for (int i = 0; i < 24; ++i) {
      const BYTE* src = input.Data() + r * 16;
      // The last 8 bytes of each output row have no input and keep the fill value.
      ASSERT_EQ(outBuffer.Data()[r * 24 + i], i < 16 ? static_cast<BYTE>(~src[i]) : 0xEE);
    }
  }
}

TEST_F(StreamingTest, WiderOutputRowsEndAPieceAtTheLastRowThatFits) {
  // 16-byte input rows into 24-byte output rows; 60 bytes of output hold two whole output rows.
  Dmo().acceptAnyPair = true;
  SetTypes(12);
  // The 64 bytes are 4 input rows. Each output takes 2 of them, so a piece consumes 32 input bytes
  // but reports 48 output bytes.
  FakeMediaBuffer input(64, 64);
  FillPattern(input);
  ASSERT_EQ(Dmo().ProcessInput(0, &input, 0, 0, 0), S_OK);
  for (int piece = 0; piece < 2; ++piece) {
    SCOPED_TRACE(::testing::Message() << "piece " << piece);
    FakeMediaBuffer outBuffer(60);
    outBuffer.Fill(0xEE);
    DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
    ASSERT_EQ(Output(out), S_OK);
    EXPECT_EQ(out.dwStatus, piece == 0 ? DWORD{DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE} : 0u);
    EXPECT_EQ(outBuffer.lastSetLength, 48u);
    for (int r = 0; r < 2; ++r) {
      // The second piece has to continue at input byte 32. Advancing by the reported 48 would skip
      // a row.
      const BYTE* src = input.Data() + (piece * 2 + r) * 16;
      for (int i = 0; i < 16; ++i) ASSERT_EQ(outBuffer.Data()[r * 24 + i], static_cast<BYTE>(~src[i])) << r << "/" << i;
    }
  }
  EXPECT_EQ(Dmo().HeldLength(), 0u);
}

// ProcessOutput goes through the virtual TransformRows; an override that calls the base with less
// capacity than ProcessOutput cut its piece for gets a piece cut for that capacity.
TEST_F(StreamingTest, AnOverrideOfTransformRowsGetsItsOwnCut) {
  SetTypes();
  FakeMediaBuffer input(64, 64);
  FillPattern(input);
  ASSERT_EQ(Dmo().ProcessInput(0, &input, 0, 0, 0), S_OK);
  // The override hands the base 32 bytes instead of 64, so two rows are written.
  Dmo().capacityLimit = 32;
  FakeMediaBuffer outBuffer(64);
  outBuffer.Fill(0xEE);
  DMO_OUTPUT_DATA_BUFFER out = Descriptor(&outBuffer);
  ASSERT_EQ(Output(out), S_OK);
  EXPECT_EQ(Dmo().transformCalls, 1u);
  // The reported length has to come from what TransformRows delivered. A length of 64 would
  // announce 32 bytes that still hold the fill value.
  EXPECT_EQ(outBuffer.lastSetLength, 32u);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(outBuffer.Data()[i], i < 32 ? static_cast<BYTE>(~input.Data()[i]) : 0xEE) << i;
  }
}

// Pieces whatever the strides: a six-row frame of padded input rows into tighter output rows, the
// reverse, and equal rows, each with and without bytes after the last whole row, through output
// buffers of the size GetOutputSizeInfo gives, one row less, a size that is a multiple of neither
// stride, and less than one row.
struct PieceCase {
  const char* what;
  FormatSpec input;
  FormatSpec output;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.what; }

// The target rectangle narrows the picture to 8 pixels within a wider row, so all pairs carry the
// same 16-byte picture and are accepted without acceptAnyPair. The strides are 20 into 16, 16 into
// 24 and 16 into 16 bytes.
const PieceCase kPieceCases[] = {
    {"padded input rows into tighter output rows", {.biWidth = 10, .biHeight = 6, .rcTarget = {0, 0, 8, 6}},
     {.biWidth = 8, .biHeight = 6}},
    {"input rows into wider output rows", {.biWidth = 8, .biHeight = 6},
     {.biWidth = 12, .biHeight = 6, .rcTarget = {0, 0, 8, 6}}},
    {"equal rows", {.biWidth = 8, .biHeight = 6}, {.biWidth = 8, .biHeight = 6}},
};

class PieceTest : public StreamingTest, public ::testing::WithParamInterface<PieceCase> {};

// Collects a frame piece by piece and keeps two counts, the frame rows seen and the input bytes
// they used. Every piece must continue where the last one ended, and at the end both counts must
// cover the whole input.
TEST_P(PieceTest, EveryRowArrivesOnceInOrderAndOnlyWrittenBytesAreReported) {
  constexpr DWORD kRows = 6;
  constexpr DWORD kTimes = DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
  const PieceCase& c = GetParam();
  TestType in(c.input);
  TestType out(c.output);
  Dmo().put_scale(100);
  ASSERT_EQ(Dmo().SetInputType(0, in.get(), 0), S_OK);
  const DWORD inStride = static_cast<DWORD>(Dmo().Geometry().stride[0]);
  const DWORD outStride = static_cast<DWORD>(c.output.biWidth * 2);
  // GetOutputSizeInfo is expected to return this sample size, so it is set to exactly six output
  // rows before the type is handed over.
  out->lSampleSize = kRows * outStride;
  ASSERT_EQ(Dmo().SetOutputType(0, out.get(), 0), S_OK);
  ASSERT_EQ(Dmo().Geometry().stride[1], static_cast<int32_t>(outStride));
  DWORD sizeInfo = 0;
  DWORD alignment = 0;
  ASSERT_EQ(Dmo().GetOutputSizeInfo(0, &sizeInfo, &alignment), S_OK);
  ASSERT_EQ(sizeInfo, kRows * outStride);
  // This is 39 for 16-byte output rows and 55 for 24-byte ones. Neither is a multiple of a stride
  // in the present cases; the loop below keeps that true for cases added later.
  DWORD oddSize = 2 * outStride + 7;
  while (oddSize % inStride == 0 || oddSize % outStride == 0) ++oddSize;

  for (const bool enabled : {true, false}) {
    for (const DWORD tail : {0u, 6u}) {
      // The last capacity is one byte short of an output row. In the widening case that is 23
      // bytes, where a 16-byte input row would fit but its output row does not.
      for (const DWORD capacity : {sizeInfo, sizeInfo - outStride, oddSize, outStride - 1}) {
        SCOPED_TRACE(::testing::Message() << (enabled ? "processing" : "switched off") << ", " << tail
                                          << " bytes after the rows, capacity " << capacity);
        Dmo().SetEnabled(enabled ? 1 : 0);
        FakeMediaBuffer input(kRows * inStride + tail, kRows * inStride + tail);
        FillPattern(input);
        ASSERT_EQ(Dmo().ProcessInput(0, &input, DMO_INPUT_DATA_BUFFERF_TIME, 700, 40), S_OK);
        if (capacity < outStride) {
          // No row fits: nothing is consumed or reported, and a buffer of the asked size then works.
          FakeMediaBuffer small(capacity);
          DMO_OUTPUT_DATA_BUFFER d = Descriptor(&small);
          EXPECT_EQ(Output(d), E_NOT_SUFFICIENT_BUFFER);
          EXPECT_EQ(d.dwStatus, 0xDEADBEEFu);
          EXPECT_EQ(small.setLengthCalls, 0);
          EXPECT_EQ(Dmo().HeldLength(), kRows * inStride + tail);
          EXPECT_EQ(input.refs, 2u);
          // The same object serves all combinations, so the refused input is dropped before its
          // buffer goes out of scope and the next one is given.
          Dmo().Flush();
          continue;
        }
        DWORD row = 0;       // next frame row expected in the output
        DWORD consumed = 0;  // input bytes delivered so far
        for (int piece = 0; Dmo().HeldBuffer() != nullptr; ++piece) {
          // Every capacity that gets here holds at least two rows, so six rows need only a few
          // pieces. The limit turns a delivery that makes no progress into a failure instead of an
          // endless loop.
          ASSERT_LT(piece, 20) << "delivery does not end";
          FakeMediaBuffer buffer(capacity);
          buffer.Fill(0xEE);
          DMO_OUTPUT_DATA_BUFFER d = Descriptor(&buffer);
          // Read before the call, because delivering the piece changes it and the length check
          // below needs the old value.
          const DWORD held = Dmo().HeldLength();
          ASSERT_EQ(Output(d), S_OK);
          const DWORD length = buffer.lastSetLength;
          ASSERT_LE(length, capacity);
          EXPECT_EQ(d.rtTimestamp, 700);
          EXPECT_EQ(d.rtTimelength, 40);
          EXPECT_EQ(d.dwStatus, kTimes | (Dmo().HeldBuffer() != nullptr ? DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE : 0u));
          // With equal strides and a capacity of whole rows, a piece is simply as much as fits.
          // For 102 bytes held and a capacity of 80, the pieces are 80 and 22.
          if (inStride == outStride && capacity % outStride == 0) {
            EXPECT_EQ(length, std::min(held, capacity)) << "the pieces of the plain rule";
          }
          const DWORD rows = std::min(length / outStride, kRows - row);
          // A piece without rows is right only after the sixth row. With 102 bytes held and a
          // capacity of 96, the second piece is just the 6 bytes after the rows.
          ASSERT_TRUE(rows != 0 || row == kRows) << "a piece with no row while rows remain";
          for (DWORD r = 0; r < rows; ++r, ++row) {
            const BYTE* src = input.Data() + row * inStride;
            const BYTE* dst = buffer.Data() + r * outStride;
            for (DWORD i = 0; i < outStride; ++i) {
              // The picture (16 bytes, the narrower row) is processed; an output row's padding
              // keeps what the buffer held.
              const BYTE expected = i >= std::min(inStride, outStride) ? BYTE{0xEE}
                                    : enabled                ? static_cast<BYTE>(~src[i])
                                                             : src[i];
              ASSERT_EQ(dst[i], expected) << "frame row " << row << " byte " << i;
            }
          }
          // Progress through the input counts input strides, while the length counts output
          // strides: five rows of the tightening case use 100 input bytes and fill 80.
          consumed += rows * inStride;
          const DWORD rest = length - rows * outStride;  // after the rows: the bytes after the frame's rows
          if (rest != 0) {
            ASSERT_EQ(row, kRows) << "bytes after rows before the last row";
            // The bytes after the rows have to arrive together in the final piece. Spare room
            // behind the rows of an earlier piece, such as 7 of 39 bytes, stays unused.
            ASSERT_EQ(consumed + rest, kRows * inStride + tail);
            for (DWORD i = 0; i < rest; ++i) {
              ASSERT_EQ(buffer.Data()[rows * outStride + i], input.Data()[consumed + i]) << "remainder byte " << i;
            }
            consumed += rest;
          }
          for (DWORD i = length; i < capacity; ++i) ASSERT_EQ(buffer.Data()[i], 0xEE) << "written past the length";
        }
        EXPECT_EQ(row, kRows);
        EXPECT_EQ(consumed, kRows * inStride + tail);
        EXPECT_EQ(input.refs, 1u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Strides, PieceTest, ::testing::ValuesIn(kPieceCases));

TEST_F(StreamingTest, DestructionReleasesTheHeldBuffer) {
  SetTypes();
  FakeMediaBuffer input(32, 32);
  ASSERT_EQ(Dmo().ProcessInput(0, &input, 0, 0, 0), S_OK);
  EXPECT_EQ(input.refs, 2u);
  // Destroys the object while the fake is still alive, so its Release can be counted. Dmo() must
  // not be used after this.
  owned_.reset();
  EXPECT_EQ(input.refs, 1u);
  EXPECT_EQ(input.releases, 1);
}

}  // namespace
}  // namespace fx::dmo::test
