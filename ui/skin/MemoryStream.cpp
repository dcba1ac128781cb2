/*
 * Serves reads and seeks from a fixed memory range through three pointers: the begin and end
 * pointers stay put while the current one moves between them. Read and Seek both keep it inside
 * the range, so the count of remaining bytes is never negative. Calls that would change, commit or
 * lock the bytes return a fixed failure code whatever their arguments.
 */
#include "ui/skin/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace cobaltix::skin::Private {

MemoryStream::MemoryStream(const std::uint8_t* begin, std::size_t size)
    : m_pBegin(begin), m_pEnd(begin + size), m_pCurrent(begin) {}

HResult MemoryStream::Read(void* buffer, std::uint32_t count, std::uint32_t* read) {
  if (!buffer && count > 0) return kStgE_InvalidPointer;
  const std::size_t remaining = static_cast<std::size_t>(m_pEnd - m_pCurrent);
  // The minimum is taken in size_t and only then narrowed, so a large remainder is not cut off: 10
  // bytes left and a count of 16 give 10.
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(count, remaining));
  if (n > 0) {
    std::memcpy(buffer, m_pCurrent, n);
    m_pCurrent += n;
  }
  if (read) *read = n;
  // A short read still succeeds; a count of zero gives kS_False even when bytes remain.
  return n > 0 ? kS_Ok : kS_False;
}

HResult MemoryStream::Write(const void*, std::uint32_t, std::uint32_t*) { return kStgE_AccessDenied; }

HResult MemoryStream::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) {
  // Offsets are compared, never pointers formed from an unchecked displacement.
  const std::int64_t size = static_cast<std::int64_t>(Size());
  const std::int64_t current = static_cast<std::int64_t>(Position());
  std::int64_t target = 0;
  switch (origin) {
    case kSeekSet:
      if (move < 0 || move > size) return kStgE_InvalidPointer;
      target = move;
      break;
    case kSeekCur:
      // Comparing move with the room on each side avoids overflow in current + move: size 100 at
      // position 40 accepts -40 to 60.
      if (move < -current || move > size - current) return kStgE_InvalidPointer;
      target = current + move;
      break;
    case kSeekEnd:
      if (move < -size || move > 0) return kStgE_InvalidPointer;
      target = size + move;
      break;
    default:
      return kE_InvalidArg;
  }
  m_pCurrent = m_pBegin + target;
  if (position) *position = static_cast<std::uint64_t>(target);
  return kS_Ok;
}

HResult MemoryStream::SetSize(std::uint64_t) { return kStgE_AccessDenied; }
HResult MemoryStream::CopyTo(MemoryStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) { return kE_NotImpl; }
HResult MemoryStream::Commit(std::uint32_t) { return kE_NotImpl; }
HResult MemoryStream::Revert() { return kStgE_AccessDenied; }
HResult MemoryStream::LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) { return kE_NotImpl; }
HResult MemoryStream::UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) { return kE_NotImpl; }

HResult MemoryStream::Stat(StreamStat* stat, std::uint32_t flag) const {
  if (!stat) return kStgE_InvalidPointer;
  if (flag == kStatFlagNoName) {
    stat->name.reset();
  } else {
    stat->name = std::string();
  }
  stat->type = kStgTyStream;
  stat->size = Size();
  stat->grfMode = kStgmShareDenyWrite;
  stat->grfLocksSupported = 0;
  stat->clsid = {};
  stat->grfStateBits = 0;
  return kS_Ok;
}

HResult MemoryStream::Clone(std::unique_ptr<MemoryStream>* clone) const {
  if (!clone) return kStgE_InvalidPointer;
  auto copy = std::make_unique<MemoryStream>(m_pBegin, Size());
  // The constructor starts at the beginning, so the position is carried over; afterwards the two
  // streams move independently.
  copy->m_pCurrent = m_pCurrent;
  *clone = std::move(copy);
  return kS_Ok;
}

}  // namespace cobaltix::skin::Private
