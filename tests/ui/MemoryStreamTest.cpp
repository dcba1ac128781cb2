// The read-only stream over resource bytes: read, seek, stat and clone results.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "ui/skin/MemoryStream.h"
#include "ui/skin/RcData.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix::skin {
namespace {

using Private::MemoryStream;

// Each byte equals its own index, so the value of a byte read also names the position it came
// from. The array has static storage, so it outlives every stream built over it here.
constexpr std::array<std::uint8_t, 10> kBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The position walks 0, 4, 10: the first read takes 4 bytes, the second asks for 16 and gets the 6
// that are left, and the reads after that find nothing.
TEST(MemoryStream, ReadsInPieces) {
  MemoryStream stream(kBytes.data(), kBytes.size());
  std::array<std::uint8_t, 16> buffer{};
  // 99 is a count that no read in this test can give, so the checks below also prove that Read
  // writes the count, even when it is 0.
  std::uint32_t read = 99;
  EXPECT_EQ(stream.Read(buffer.data(), 4, &read), kS_Ok);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(buffer[3], 3);
  // More than remains: the rest, still S_OK.
  EXPECT_EQ(stream.Read(buffer.data(), 16, &read), kS_Ok);
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[5], 9);
  // At the end: nothing, S_FALSE.
  EXPECT_EQ(stream.Read(buffer.data(), 16, &read), kS_False);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(stream.Read(buffer.data(), 1, nullptr), kS_False);  // the count is optional
  EXPECT_EQ(stream.Position(), 10u);
}

// A null buffer with a nonzero count is an error and must not move the position.
TEST(MemoryStream, ReadIntoNoBufferIsRefused) {
  MemoryStream stream(kBytes.data(), kBytes.size());
  std::uint32_t read = 99;
  EXPECT_EQ(stream.Read(nullptr, 4, &read), kStgE_InvalidPointer);
  EXPECT_EQ(stream.Position(), 0u);
}

TEST(MemoryStream, StreamOverAnEmptyResource) {
  std::unique_ptr<MemoryStream> stream;
  // ASSERT rather than EXPECT, because the lines below dereference the stream that this call hands
  // over.
  ASSERT_EQ(LoadResourceStream(9992, &stream), kS_Ok);  // from the test program's resources
  std::uint8_t byte = 0;
  std::uint32_t read = 99;
  EXPECT_EQ(stream->Read(&byte, 1, &read), kS_False);
  EXPECT_EQ(read, 0u);
  StreamStat stat;
  EXPECT_EQ(stream->Stat(&stat, kStatFlagNoName), kS_Ok);
  EXPECT_EQ(stat.size, 0u);
  std::uint64_t position = 99;
  // With size 0 the end is also the start, so seeking to it is valid and gives 0.
  EXPECT_EQ(stream->Seek(0, kSeekEnd, &position), kS_Ok);
  EXPECT_EQ(position, 0u);
}

// A count of 0 is answered before the buffer is looked at: the same null pointer that is refused
// for 4 bytes is accepted here. The result is S_FALSE although 10 bytes remain, so S_FALSE alone
// does not mean the end was reached.
TEST(MemoryStream, ZeroCountReadIsSFalse) {
  MemoryStream stream(kBytes.data(), kBytes.size());
  std::uint32_t read = 99;
  EXPECT_EQ(stream.Read(nullptr, 0, &read), kS_False);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(stream.Position(), 0u);
}

// The pointer is valid here and only the size is 0, so it is the size that must stop the read. All
// three origins then lead to position 0.
TEST(MemoryStream, EmptyStream) {
  MemoryStream stream(kBytes.data(), 0);
  std::uint8_t byte = 0;
  std::uint32_t read = 99;
  EXPECT_EQ(stream.Read(&byte, 1, &read), kS_False);
  EXPECT_EQ(read, 0u);
  for (std::uint32_t origin : {kSeekSet, kSeekCur, kSeekEnd}) {
    std::uint64_t position = 99;
    EXPECT_EQ(stream.Seek(0, origin, &position), kS_Ok) << origin;
    EXPECT_EQ(position, 0u);
  }
  StreamStat stat;
  EXPECT_EQ(stream.Stat(&stat, kStatFlagNoName), kS_Ok);
  EXPECT_EQ(stat.size, 0u);
}

// One row: put the stream at start, seek by move relative to origin, then expect result and
// position.
struct SeekCase {
  const char* name;
  std::uint64_t start;  // position before the seek
  std::int64_t move;
  std::uint32_t origin;
  HResult result;
  std::uint64_t position;  // after the seek (unchanged on failure)
};

// GoogleTest finds this overload through the argument's namespace and prints the name instead of
// the raw bytes of the struct.
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class MemoryStreamSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(MemoryStreamSeek, MovesOrRefuses) {
  const SeekCase& c = GetParam();
  MemoryStream stream(kBytes.data(), kBytes.size());
  // The start is itself reached by a seek, so a row's start must lie within 0 to 10. If this
  // fails, the rest of the case has no meaning.
  ASSERT_EQ(stream.Seek(static_cast<std::int64_t>(c.start), kSeekSet, nullptr), kS_Ok);
  // A value outside 0 to 10, so it is plain afterwards whether Seek wrote a position or left the
  // variable alone.
  std::uint64_t reported = 12345;
  EXPECT_EQ(stream.Seek(c.move, c.origin, &reported), c.result);
  EXPECT_EQ(stream.Position(), c.position);
  EXPECT_EQ(reported, c.result == kS_Ok ? c.position : 12345u) << "reported only on success";
  // The position really moved: the next byte read is the one there.
  std::uint8_t byte = 0xEE;
  std::uint32_t read = 0;
  stream.Read(&byte, 1, &read);
  // Position 10 is a valid seek target but holds no byte, so the guard also keeps the index into
  // kBytes in range.
  if (c.position < kBytes.size()) {
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(byte, kBytes[c.position]);
  } else {
    EXPECT_EQ(read, 0u);
  }
}

// The extremes of the signed offset. 3 + kMax does not fit in a signed 64-bit integer and kMin has
// no positive counterpart, so a range check that adds or negates first would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Targets from 0 to 10 inclusive are accepted: 3 - 3 = 0, 3 + 7 = 10, 10 - 4 = 6. One step
// outside, -1 or 11, is refused and leaves the position at 3. An unknown origin has its own error
// code, even with a move of 0. The names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryStreamSeek,
    ::testing::Values(SeekCase{"SetStart", 5, 0, kSeekSet, kS_Ok, 0}, SeekCase{"SetMiddle", 0, 7, kSeekSet, kS_Ok, 7},
                      SeekCase{"SetToSize", 0, 10, kSeekSet, kS_Ok, 10},
                      SeekCase{"SetPastSize", 3, 11, kSeekSet, kStgE_InvalidPointer, 3},
                      SeekCase{"SetNegative", 3, -1, kSeekSet, kStgE_InvalidPointer, 3},
                      SeekCase{"SetHuge", 3, kMax, kSeekSet, kStgE_InvalidPointer, 3},
                      SeekCase{"CurForward", 3, 4, kSeekCur, kS_Ok, 7}, SeekCase{"CurBack", 3, -3, kSeekCur, kS_Ok, 0},
                      SeekCase{"CurToEnd", 3, 7, kSeekCur, kS_Ok, 10},
                      SeekCase{"CurPastEnd", 3, 8, kSeekCur, kStgE_InvalidPointer, 3},
                      SeekCase{"CurBeforeStart", 3, -4, kSeekCur, kStgE_InvalidPointer, 3},
                      SeekCase{"CurHugeBack", 3, kMin, kSeekCur, kStgE_InvalidPointer, 3},
                      SeekCase{"CurHugeForward", 3, kMax, kSeekCur, kStgE_InvalidPointer, 3},
                      SeekCase{"EndZero", 3, 0, kSeekEnd, kS_Ok, 10}, SeekCase{"EndBack", 3, -4, kSeekEnd, kS_Ok, 6},
                      SeekCase{"EndMinusSize", 3, -10, kSeekEnd, kS_Ok, 0},
                      SeekCase{"EndPlusOne", 3, 1, kSeekEnd, kStgE_InvalidPointer, 3},
                      SeekCase{"EndBeforeStart", 3, -11, kSeekEnd, kStgE_InvalidPointer, 3},
                      SeekCase{"EndHugeBack", 3, kMin, kSeekEnd, kStgE_InvalidPointer, 3},
                      SeekCase{"OriginThree", 3, 0, 3, kE_InvalidArg, 3},
                      SeekCase{"OriginHuge", 3, 0, 0xFFFFFFFFu, kE_InvalidArg, 3}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

TEST(MemoryStream, StatReportsSizeAndMode) {
  MemoryStream stream(kBytes.data(), kBytes.size());
  StreamStat stat;
  // Junk in two fields shows that Stat overwrites them rather than leaving what the caller had
  // there.
  stat.grfStateBits = 77;
  stat.clsid.fill(0xAB);
  EXPECT_EQ(stream.Stat(&stat, kStatFlagNoName), kS_Ok);
  EXPECT_FALSE(stat.name.has_value());
  EXPECT_EQ(stat.type, kStgTyStream);
  EXPECT_EQ(stat.size, 10u);
  EXPECT_EQ(stat.grfMode, 0x20u);
  EXPECT_EQ(stat.grfLocksSupported, 0u);
  EXPECT_EQ(stat.grfStateBits, 0u);
  EXPECT_EQ(stat.clsid, (std::array<std::uint8_t, 16>{}));
  // Asked for a name, the nameless stream reports an empty one.
  EXPECT_EQ(stream.Stat(&stat, kStatFlagDefault), kS_Ok);
  ASSERT_TRUE(stat.name.has_value());
  EXPECT_TRUE(stat.name->empty());
  EXPECT_EQ(stream.Stat(nullptr, kStatFlagNoName), kStgE_InvalidPointer);
}

// The clone takes over the position at the time of the call, 6, not the start of the data.
TEST(MemoryStream, CloneSharesBytesAndStartsAtTheSourcePosition) {
  MemoryStream stream(kBytes.data(), kBytes.size());
  ASSERT_EQ(stream.Seek(6, kSeekSet, nullptr), kS_Ok);
  std::unique_ptr<MemoryStream> clone;
  ASSERT_EQ(stream.Clone(&clone), kS_Ok);
  ASSERT_NE(clone, nullptr);
  // Both streams point at the same bytes, so those bytes must outlive the clone as well as the
  // source.
  EXPECT_EQ(clone->Data(), kBytes.data()) << "no copy";
  EXPECT_EQ(clone->Size(), 10u);
  EXPECT_EQ(clone->Position(), 6u);
  // The two positions are independent from here on.
  std::uint8_t byte = 0;
  // The clone reads byte 6 and moves on, while the source must still stand at 6.
  clone->Read(&byte, 1, nullptr);
  EXPECT_EQ(byte, 6);
  EXPECT_EQ(stream.Position(), 6u);
  EXPECT_EQ(stream.Clone(nullptr), kStgE_InvalidPointer);
}

// The calls that would change the data are refused with access denied, and the optional ones
// report that they are not implemented. None of them may move the position.
TEST(MemoryStream, IsReadOnly) {
  MemoryStream stream(kBytes.data(), kBytes.size());
  const std::uint8_t byte = 1;
  std::uint32_t written = 0;
  EXPECT_EQ(stream.Write(&byte, 1, &written), kStgE_AccessDenied);
  EXPECT_EQ(stream.SetSize(0), kStgE_AccessDenied);
  EXPECT_EQ(stream.Revert(), kStgE_AccessDenied);
  EXPECT_EQ(stream.CopyTo(nullptr, 1, nullptr, nullptr), kE_NotImpl);
  EXPECT_EQ(stream.Commit(0), kE_NotImpl);
  EXPECT_EQ(stream.LockRegion(0, 1, 0), kE_NotImpl);
  EXPECT_EQ(stream.UnlockRegion(0, 1, 0), kE_NotImpl);
  EXPECT_EQ(stream.Position(), 0u);
}

TEST(MemoryStream, ResourceStreamReadsTheResourceInPlace) {
  std::unique_ptr<MemoryStream> stream;
  ASSERT_EQ(LoadResourceStream(kImgPushButton, &stream), kS_Ok);
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // A second lookup of the same id has to give the same address, otherwise the pointer comparison
  // below could not hold.
  ASSERT_TRUE(FindRcData(kImgPushButton, &data, &size));
  EXPECT_EQ(stream->Data(), data) << "the stream reads the resource bytes, not a copy";
  EXPECT_EQ(stream->Size(), size);
  EXPECT_EQ(stream->Position(), 0u);
  std::array<std::uint8_t, 8> signature{};
  std::uint32_t read = 0;
  EXPECT_EQ(stream->Read(signature.data(), 8, &read), kS_Ok);
  // The eight signature bytes that open every PNG file, so the read began at the first byte of the
  // resource.
  EXPECT_EQ(signature, (std::array<std::uint8_t, 8>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
}

}  // namespace
}  // namespace cobaltix::skin
