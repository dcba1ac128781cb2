#pragma once
// The installer download of the self-update, without its window: a worker thread fetches
// the installer (and its detached signature) into a private temporary folder and reports
// the status code through a callback; on success the caller has the file checked and
// started. Owned by the download dialog for one download.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/ISettings.h"
#include "platform/IInstallerStarter.h"
#include "server/CSignatureCheck.h"
#include "server/HttpClient.h"

namespace cobaltix {

class CSetupDownload {
 public:
  static constexpr const char* kSignatureSuffix = ".p7s";
  static constexpr const char* kInstallerArgument = IInstallerStarter::kInstallerArgument;
  static constexpr const char* kFolderPrefix = "cobaltix-setup-";

  // Called once on the worker thread with the status code of the download: 0, 2 cancelled,
  // 3 session set-up, 5 request or body, 6 local file (also when the address names no
  // file). It must not destroy this object; Outcome() then also has the detail.
  using Completion = std::function<void(HttpStatus code)>;

  explicit CSetupDownload(std::string setupUrl);
  ~CSetupDownload();  // cancels a running download and waits for the worker
  CSetupDownload(const CSetupDownload&) = delete;
  CSetupDownload& operator=(const CSetupDownload&) = delete;

  void SetTiming(const HTTP_TIMING& timing) { m_timing = timing; }
  void SetTemporaryFolder(std::string folder) { m_tempFolder = std::move(folder); }

  // Starts the worker; false when it was started before.
  bool Start(Completion done);
  void Cancel();
  // Waits for the worker to end (tests and shutdown).
  void Wait();

  // Read by the observer at any time.
  const DOWNLOAD_CONTEXT& Progress() const { return m_download; }
  int Percent() const;
  // The progress rule: 0 until a byte arrived, at least 1 once one did, 100 when complete.
  static int Percent(uint32_t received, uint32_t total);

  // Local path of the installer; set before the completion callback runs.
  std::string SetupPath() const;
  // The download's code and detail; set before the completion callback runs.
  HttpResult Outcome() const;

  // After a successful download: opens the installer once, checks its signature from that
  // descriptor with the publisher settings and hands the same descriptor (and the
  // signature's) to starter, which starts it with "-P", detached. A file that fails the
  // check is deleted and never started. The result of the check: kValid when the installer
  // started, kNotStarted when the starter refused (StartOutcome() says why).
  CSignatureCheck::Result VerifyAndStart(const ISettings& settings, IInstallerStarter& starter);
  StepResult StartOutcome() const;

  // The file name a setup address downloads to: its last path component; empty when that
  // is empty, "." or "..".
  static std::string SetupFileName(const std::string& setupUrl);

 private:
  void Run();
  void RemoveFiles();

  const std::string m_setupUrl;
  HTTP_TIMING m_timing;
  std::string m_tempFolder;  // empty: $TMPDIR or /tmp
  Completion m_done;
  DOWNLOAD_CONTEXT m_download;
  DOWNLOAD_CONTEXT m_signatureDownload;
  std::atomic<bool> m_cancelRequested{false};
  mutable std::mutex m_pathMutex;
  std::string m_folder;
  std::string m_setupPath;
  bool m_handedOver = false;  // the installer was handed to the starter and keeps its file
  StepResult m_startResult;   // guarded by m_pathMutex
  HttpResult m_outcome;       // guarded by m_pathMutex
  std::thread m_worker;
};

}  // namespace cobaltix
