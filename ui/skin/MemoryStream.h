#pragma once
// A read-only stream over bytes it does not own (a compiled-in resource that stays mapped for
// the life of the process), so nothing is copied. Results follow the stream conventions the
// skin was designed with: 0 success, 1 "nothing read", negative values for failures.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace cobaltix::skin {

using HResult = std::int32_t;

inline constexpr HResult kS_Ok = 0;
inline constexpr HResult kS_False = 1;
inline constexpr HResult kE_NotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kE_Fail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kE_InvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kStgE_AccessDenied = static_cast<HResult>(0x80030005u);
inline constexpr HResult kStgE_InvalidPointer = static_cast<HResult>(0x80030009u);

inline constexpr std::uint32_t kSeekSet = 0;
inline constexpr std::uint32_t kSeekCur = 1;
inline constexpr std::uint32_t kSeekEnd = 2;

inline constexpr std::uint32_t kStatFlagDefault = 0;
inline constexpr std::uint32_t kStatFlagNoName = 1;
inline constexpr std::uint32_t kStgTyStream = 2;
inline constexpr std::uint32_t kStgmShareDenyWrite = 0x20;

// What Stat reports. The stream has no name: asked for one, it reports an empty one.
struct StreamStat {
  std::optional<std::string> name;
  std::uint32_t type = 0;
  std::uint64_t size = 0;
  std::uint32_t grfMode = 0;
  std::uint32_t grfLocksSupported = 0;
  std::array<std::uint8_t, 16> clsid{};
  std::uint32_t grfStateBits = 0;
};

namespace Private {

class MemoryStream {
 public:
  // [begin, begin + size) must outlive the stream and every clone of it.
  MemoryStream(const std::uint8_t* begin, std::size_t size);
  ~MemoryStream() = default;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  // Copies min(count, remaining) bytes and advances; S_OK when something was read, S_FALSE at the end.
  HResult Read(void* buffer, std::uint32_t count, std::uint32_t* read);
  HResult Write(const void* buffer, std::uint32_t count, std::uint32_t* written);
  // Moves to a position inside [0, size] (the end itself allowed); anything else changes nothing.
  HResult Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position);
  HResult SetSize(std::uint64_t size);
  HResult CopyTo(MemoryStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written);
  HResult Commit(std::uint32_t flags);
  HResult Revert();
  HResult LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t lockType);
  HResult UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t lockType);
  HResult Stat(StreamStat* stat, std::uint32_t flag) const;
  // A second stream over the same bytes, at this stream's position.
  HResult Clone(std::unique_ptr<MemoryStream>* clone) const;

  const std::uint8_t* Data() const { return m_pBegin; }
  std::size_t Size() const { return static_cast<std::size_t>(m_pEnd - m_pBegin); }
  std::uint64_t Position() const { return static_cast<std::uint64_t>(m_pCurrent - m_pBegin); }

 private:
  const std::uint8_t* m_pBegin;
  const std::uint8_t* m_pEnd;
  const std::uint8_t* m_pCurrent;
};

}  // namespace Private
}  // namespace cobaltix::skin
