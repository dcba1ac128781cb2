/*
 * Carries SCSI commands through the whole stack with one call, Command: Cbw builds the wrapper,
 * the host queues it, ServeOne handles it on the calling thread, and ParseCsw decodes the last
 * transfer sent back. SetUp builds a bridge with default settings, and a test that needs another
 * drive calls MakeBridge again. The image, the host and the tag counter carry over such a rebuild.
 * Command expects a served step, so refused wrappers and resets are driven through m_host and
 * m_transport directly.
 */
#pragma once
// A bridge on a scripted host: the real transport, SCSI target and drive model, over an
// image file of 64 blocks whose bytes are their offset's low byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "BulkOnlyTransport.h"
#include "ScsiTarget.h"
#include "platform/sim/SimulationFile.h"
#include "tests/support/TempDir.h"
#include "tests/tools/usb-drive/ScriptedHost.h"

namespace cobaltix::usbdrive::test {

inline constexpr uint32_t kImageBlocks = 64;
inline constexpr char kLongModel[] = "VALDREN ORLET-2T PORTABLE";

// Numbers are little-endian: tag 0x100 becomes 00 01 00 00 at offset 4. The command block starts
// at byte 15 and may hold at most 16 bytes, or the copy would run past the wrapper.
inline std::vector<uint8_t> Cbw(uint32_t tag, uint32_t length, bool in, std::vector<uint8_t> cdb) {
  std::vector<uint8_t> w(kCbwSize, 0);
  auto le = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) w[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  le(0, kCbwSignature);
  le(4, tag);
  le(8, length);
  w[12] = in ? kCbwFlagIn : 0;
  w[14] = static_cast<uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), w.begin() + 15);
  return w;
}

struct Csw {
  uint32_t signature = 0;
  uint32_t tag = 0;
  uint32_t residue = 0;
  // No valid status has this value, so a wrapper that is missing or of the wrong size fails every
  // comparison with an expected status.
  uint8_t status = 0xEE;
};

inline Csw ParseCsw(const std::vector<uint8_t>& b) {
  Csw c;
  if (b.size() != kCswSize) return c;
  auto le = [&](size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  };
  c.signature = le(0);
  c.tag = le(4);
  c.residue = le(8);
  c.status = b[12];
  return c;
}

// An ATA PASS-THROUGH (16) block as the program's channel builds it (28-bit registers).
inline std::vector<uint8_t> Ata16(uint8_t protocol, uint8_t byte2, uint8_t features, uint8_t count, uint32_t lba,
                                  uint8_t command) {
  // Each register takes two bytes, high then low, and the high ones stay 0. An lba of 0x8000 puts
  // 0x80 into byte 10; bits above 23 are not carried.
  return {0x85,
          static_cast<uint8_t>(protocol << 1),
          byte2,
          0,
          features,
          0,
          count,
          0,
          static_cast<uint8_t>(lba),
          0,
          static_cast<uint8_t>(lba >> 8),
          0,
          static_cast<uint8_t>(lba >> 16),
          0xE0,
          command,
          0};
}

class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override { MakeBridge(SimDiskConfig{}); }

  // A drive of the simulated layer with these settings behind the bridge.
  void MakeBridge(SimDiskConfig config) {
    if (config.model.empty()) config.model = kLongModel;
    if (config.revision.empty()) config.revision = "0102";
    config.vid = 0x3A7C;
    config.maxTransferBytes = UINT32_MAX;
    m_drive = std::make_unique<SimDrive>(config);
    // The image is made once per test; a second MakeBridge keeps the file and whatever was written
    // to it.
    if (m_fd < 0) {
      std::vector<uint8_t> bytes(kImageBlocks * kBlockSize);
      // The pattern repeats every 256 bytes, so each block starts with 0 and all blocks begin with
      // equal content.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
      m_image = m_dir / "image.raw";
      m_fd = ::open(m_image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    InquiryIdentity identity{"VALDREN", "Orlet Portable", "0102", "SER123", false};
    m_target = std::make_unique<ScsiTarget>(*m_drive, m_fd, uint64_t{kImageBlocks} * kBlockSize, identity);
    m_transport = std::make_unique<BulkOnlyTransport>(m_host, *m_target, nullptr);
  }
  void TearDown() override {
    if (m_fd >= 0) ::close(m_fd);
  }

  // One command: the wrapper (and data out) sent, served; the status wrapper returned and
  // the data the device sent before it in data.
  Csw Command(std::vector<uint8_t> cdb, uint32_t length, bool in, std::vector<uint8_t> dataOut = {},
              std::vector<uint8_t>* data = nullptr) {
    m_host.Events().clear();
    m_host.In().clear();
    m_host.Queue(Cbw(++m_tag, length, in, std::move(cdb)));
    if (!dataOut.empty()) m_host.Queue(std::move(dataOut));
    EXPECT_EQ(m_transport->ServeOne(), BulkOnlyTransport::Step::kServed);
    // When nothing was sent, the default status goes back and data keeps its former content.
    if (m_host.In().empty()) return {};
    Csw csw = ParseCsw(m_host.In().back());
    EXPECT_EQ(csw.signature, kCswSignature);
    EXPECT_EQ(csw.tag, m_tag);
    // The status is the last transfer, so data exists only when there are at least two; the first
    // one is taken as the whole data.
    if (data != nullptr) *data = m_host.In().size() > 1 ? m_host.In().front() : std::vector<uint8_t>{};
    return csw;
  }
  // REQUEST SENSE with room for descriptor format.
  std::vector<uint8_t> RequestSense() {
    std::vector<uint8_t> sense;
    // 32 bytes leave room for both forms the tests meet: 18 bytes fixed, 22 with the ATA
    // descriptor.
    const Csw csw = Command({0x03, 0, 0, 0, 32, 0}, 32, true, {}, &sense);
    EXPECT_EQ(csw.status, kCswPassed);
    return sense;
  }
  std::vector<uint8_t> ImageBytes(uint64_t offset, size_t length) const {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(::pread(m_fd, bytes.data(), length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
    return bytes;
  }

  cobaltix::test::TempDir m_dir;
  std::string m_image;
  int m_fd = -1;
  ScriptedHost m_host;
  // Each of these three refers to the one before it. Members are destroyed in reverse order, so
  // the transport goes first and the drive last.
  std::unique_ptr<SimDrive> m_drive;
  std::unique_ptr<ScsiTarget> m_target;
  std::unique_ptr<BulkOnlyTransport> m_transport;
  uint32_t m_tag = 0x100;
};

}  // namespace cobaltix::usbdrive::test
