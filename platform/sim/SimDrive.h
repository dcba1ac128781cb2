#pragma once
// One simulated disk as the host reaches it: the kernel's SG_IO checks, then either a USB
// SAT bridge (Bus=usb) or the kernel's own SAT layer for a directly attached disk (Bus=ata),
// then the ATA drive behind it. Every command block is parsed the way those parts parse it,
// so a wrong block fails here the way it fails on real hardware.
// Not thread-safe: the owner serialises access.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/IDeviceIo.h"
#include "platform/sim/SimulationFile.h"

namespace cobaltix {

class SimDrive {
 public:
  explicit SimDrive(SimDiskConfig config);

  const SimDiskConfig& Config() const { return m_config; }
  // The drive disappeared (DetachAfterSegment); every further request fails.
  bool Detached() const { return m_detached; }
  // Firmware revision the drive reports now (changes after a complete download).
  const std::string& Revision() const { return m_revision; }
  bool DownloadCompleted() const { return m_downloadCompleted; }
  // DOWNLOAD MICROCODE commands the drive received, refused ones included.
  uint32_t SegmentsReceived() const { return m_segmentsReceived; }

  // Answers one request. Fills request.sense and, for data-in, request.data.
  ScsiResult Execute(ScsiRequest& request);
  // A command other than DOWNLOAD MICROCODE reached the drive without going through Execute
  // (a bridge's read, write or cache flush of the medium): with AbandonOnInterrupt it drops a
  // download in progress, as any other command does.
  void OtherCommandArrived();

  // The 512 bytes of IDENTIFY DEVICE data the drive returns now.
  std::array<uint8_t, 512> IdentifyData() const;

 private:
  // ATA registers of one command or its result, 48-bit wide.
  struct Registers {
    uint16_t features = 0;  // on output: Error in the low byte
    uint16_t count = 0;
    uint64_t lba = 0;
    uint8_t device = 0;
    uint8_t command = 0;  // on output: Status
  };
  // The fields of an ATA PASS-THROUGH (12) or (16) block.
  struct PassThrough {
    bool is16 = false;
    uint8_t protocol = 0;
    bool extend = false;
    uint8_t multipleCount = 0;
    bool ckCond = false;
    bool tDirIn = false;
    bool bytBlok = false;
    uint8_t tLength = 0;
    Registers in;
  };
  struct AtaOutcome {
    Registers out;
    bool error = false;
    uint32_t transferred = 0;
  };

  static PassThrough Decode(const ScsiRequest& request);
  // SAT checks of the block against the request's direction and length; the byte of the
  // offending field, or -1 when the block is acceptable.
  int CheckBlock(const PassThrough& pt, ScsiDirection direction, uint32_t length) const;
  AtaOutcome RunAta(const PassThrough& pt, uint8_t* data, uint32_t length, ScsiDirection direction);
  AtaOutcome Identify(const PassThrough& pt, uint8_t* data, uint32_t length, ScsiDirection direction);
  AtaOutcome DownloadMicrocode(const PassThrough& pt, const uint8_t* data, uint32_t length, ScsiDirection direction);
  // Whether the image received so far is the one the drive expects (ImageSha256).
  bool ReceivedImageExpected() const;
  AtaOutcome StandbyImmediate(const PassThrough& pt, uint32_t length);
  AtaOutcome Abort(const PassThrough& pt);
  void ResetDownload();

  static void FixedSense(ScsiResult& result, ScsiRequest& request, uint8_t key, uint8_t asc, uint8_t ascq,
                         int fieldPointer);
  void DescriptorSense(ScsiResult& result, ScsiRequest& request, uint8_t key, uint8_t ascq) const;
  void WriteReturnDescriptor(uint8_t* out) const;

  SimDiskConfig m_config;
  std::string m_revision;
  // Download with offsets in progress.
  uint32_t m_expectedOffset = 0;
  uint32_t m_receivedBlocks = 0;
  // The bytes of that download, kept only when the drive checks its image.
  std::vector<uint8_t> m_receivedImage;
  bool m_downloadCompleted = false;
  uint32_t m_segmentsReceived = 0;
  bool m_detached = false;
  // Registers of the last command the drive ran, for RETURN RESPONSE INFORMATION.
  Registers m_last;
  bool m_lastExtend = false;
};

}  // namespace cobaltix
