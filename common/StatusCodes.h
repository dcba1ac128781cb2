#pragma once
// Status codes shared by every device, transfer and download operation.
// A code is a success exactly when code % 100 == 0; callers test only that.

namespace cobaltix::status {

inline constexpr int kSuccess = 0;
inline constexpr int kCancelled = 2;            // HTTP download cancelled by the user
inline constexpr int kNoMemory = 3;             // channel: bounce buffer allocation failed
inline constexpr int kConnectFailed = 3;        // HTTP: session/connection setup failed
inline constexpr int kDeviceRejected = 4;       // ERR/DRQ in Status, or CHECK CONDITION on SAT
inline constexpr int kOpenFailed = 5;           // channel: opening the device path failed
inline constexpr int kRequestFailed = 5;        // HTTP: request, response or body read failed
inline constexpr int kFileFailed = 6;           // HTTP: local file could not be created or written
inline constexpr int kPassThroughFailed = 7;    // direct path: the pass-through request failed
inline constexpr int kVolumeLockFailed = 8;     // volume unmount/exclusive hold failed 10 times
inline constexpr int kSatFailed = 255;          // SAT path: any failure other than CHECK CONDITION
inline constexpr int kDeviceChanged = 255;      // update run: re-open/identify failed or model/revision differ

// The update run's own series; the last two digits tell the kind of failure.
inline constexpr int kImageRead = 6000;
inline constexpr int kImageNoMemory = 6003;
inline constexpr int kImageBad = 6005;
inline constexpr int kIdentifyBefore = 6006;
inline constexpr int kDownloadFailed = 6009;
inline constexpr int kIdentifyAfter = 6010;

constexpr bool Succeeded(int code) { return code % 100 == 0; }
constexpr bool Failed(int code) { return code % 100 != 0; }

}  // namespace cobaltix::status
