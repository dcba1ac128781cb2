#include "server/CSetupDownload.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/StatusCodes.h"
#include "common/TempFolder.h"

namespace cobaltix {
namespace {

constexpr size_t kMaxSignatureSize = 1024 * 1024;

// The whole (small) file open on fd, from offset 0; empty when unreadable or too large.
std::string ReadSmallFile(int fd) {
  std::string data;
  if (fd < 0) return data;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    offset += n;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > kMaxSignatureSize) {
      data.clear();
      break;
    }
  }
  return data;
}

}  // namespace

CSetupDownload::CSetupDownload(std::string setupUrl) : m_setupUrl(std::move(setupUrl)) {}

CSetupDownload::~CSetupDownload() {
  Cancel();
  Wait();
  std::lock_guard<std::mutex> lock(m_pathMutex);
  if (!m_handedOver) RemoveFiles();
}

bool CSetupDownload::Start(Completion done) {
  if (m_worker.joinable()) return false;
  m_done = std::move(done);
  m_worker = std::thread(&CSetupDownload::Run, this);
  return true;
}

void CSetupDownload::Cancel() {
  m_cancelRequested = true;
  m_download.bCancel = true;
  m_signatureDownload.bCancel = true;
}

void CSetupDownload::Wait() {
  if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
}

int CSetupDownload::Percent() const { return Percent(m_download.dwReceived.load(), m_download.dwTotal.load()); }

int CSetupDownload::Percent(uint32_t received, uint32_t total) {
  int value = 0;
  if (total != 0 && received != 0) value = static_cast<int>(100.0 / static_cast<double>(total) * received);
  if (received != 0 && value == 0) value = 1;
  if (received >= total) value = 100;
  return value;
}

std::string CSetupDownload::SetupPath() const {
  std::lock_guard<std::mutex> lock(m_pathMutex);
  return m_setupPath;
}

HttpResult CSetupDownload::Outcome() const {
  std::lock_guard<std::mutex> lock(m_pathMutex);
  return m_outcome;
}

std::string CSetupDownload::SetupFileName(const std::string& setupUrl) {
  URL_PARTS parts = SplitUrl(setupUrl);
  if (!parts.bValid) return {};
  std::string path = parts.object.substr(0, parts.object.find('?'));
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

void CSetupDownload::Run() {
  HttpResult result = status::kSuccess;
  const std::string name = SetupFileName(m_setupUrl);
  std::string path;
  if (m_cancelRequested.load()) {
    result = {status::kCancelled, "cancelled"};
  } else if (name.empty()) {
    result = {status::kFileFailed, m_setupUrl + ": the address names no file"};  // nothing to name the installer by
  } else {
    // A private folder (mode 0700): nobody else can replace the installer in it.
    std::string folder = (m_tempFolder.empty() ? TemporaryFolder() : m_tempFolder) + "/" + kFolderPrefix + "XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
      result = {status::kFileFailed, "cannot create a folder like " + folder + ": " + std::strerror(errno)};
    } else {
      path = folder + "/" + name;
      std::lock_guard<std::mutex> lock(m_pathMutex);
      m_folder = folder;
      m_setupPath = path;
    }
  }
  if (result.Succeeded()) {
    // Cancel may be pressed before or while the worker starts: the downloads keep the flag.
    result = DownloadFile(m_download, m_setupUrl, path, m_timing, CancelAtStart::kKeep);
    if (result.Succeeded()) {
      // A missing signature is no download failure: the check refuses the installer then.
      HttpResult signature = DownloadFile(m_signatureDownload, m_setupUrl + kSignatureSuffix, path + kSignatureSuffix,
                                          m_timing, CancelAtStart::kKeep);
      if (signature == status::kCancelled) result = signature;
    }
  }
  // A cancel that came after the last download ended still counts.
  if (m_cancelRequested.load() && result != status::kCancelled) result = {status::kCancelled, "cancelled"};
  const HttpStatus code = result.code();
  {
    std::lock_guard<std::mutex> lock(m_pathMutex);
    if (result.Failed()) RemoveFiles();
    m_outcome = std::move(result);
  }
  if (m_done) m_done(code);
}

void CSetupDownload::RemoveFiles() {
  if (m_folder.empty()) return;
  unlink(m_setupPath.c_str());
  unlink((m_setupPath + kSignatureSuffix).c_str());
  rmdir(m_folder.c_str());
  m_folder.clear();
}

CSignatureCheck::Result CSetupDownload::VerifyAndStart(const ISettings& settings, IInstallerStarter& starter) {
  std::lock_guard<std::mutex> lock(m_pathMutex);
  // Once started, the installer's file belongs to the installer: never checked (or removed) again.
  if (m_handedOver || m_setupPath.empty() || m_folder.empty()) return CSignatureCheck::Result::kReadFailed;
  // The signature stays open for a starter that checks it again (the system service).
  const int signatureFd = open((m_setupPath + kSignatureSuffix).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const std::string signature = ReadSmallFile(signatureFd);
  unlink((m_setupPath + kSignatureSuffix).c_str());

  // One descriptor for both the check and the start: what runs is what was checked.
  int fd = open(m_setupPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  CSignatureCheck::Result result = CSignatureCheck::Result::kReadFailed;
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    result = CSignatureCheck::Verify(fd, signature, settings.Publisher(), settings.PublisherCa());
  }
  if (result != CSignatureCheck::Result::kValid || fchmod(fd, 0700) != 0) {
    if (fd >= 0) close(fd);
    if (signatureFd >= 0) close(signatureFd);
    RemoveFiles();
    return result == CSignatureCheck::Result::kValid ? CSignatureCheck::Result::kReadFailed : result;
  }
  // The installer keeps its file: it may read itself by name while it runs.
  m_handedOver = true;
  m_startResult = starter.StartInstaller(fd, signatureFd, m_setupPath);
  close(fd);
  close(signatureFd);
  return m_startResult.Succeeded() ? result : CSignatureCheck::Result::kNotStarted;
}

StepResult CSetupDownload::StartOutcome() const {
  std::lock_guard<std::mutex> lock(m_pathMutex);
  return m_startResult;
}

}  // namespace cobaltix
