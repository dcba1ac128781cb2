#pragma once
// The version check: asks the maker's server (the address of the current language's
// "URL<n>" setting) for the newest version of this program and compares it with its own.
#include <cstddef>
#include <string>

#include "common/ISettings.h"
#include "server/HttpClient.h"

namespace cobaltix {

class CServerVersion {
 public:
  static constexpr const char* kAgent = "Valdren Tool-Client";
  static constexpr const char* kSection = "FWU";
  static constexpr size_t kMaxFileSize = 64 * 1024;  // a larger version file is refused
  static constexpr size_t kMaxUrlChars = 260;

  int m_nLatestMajor = 0;
  int m_nLatestMinor = 0;
  int m_nCurrentMajor = 0;
  int m_nCurrentMinor = 0;
  bool m_bNewer = false;
  std::string m_szInfoUrl;   // web page about the new version
  std::string m_szSetupUrl;  // the installer

  // Runs the whole check into the record; every failure is silent and leaves m_bNewer false
  // (Detail() then says why). Blocks until the download has ended or failed.
  void Check(const ISettings& settings);
  // The same for the address of the version file (empty: no request). Raising the
  // context's bCancel from another thread ends the download early (a failed check).
  void Check(const std::string& url, DOWNLOAD_CONTEXT& context);
  // Why the last check or download found nothing ("http://…: connection refused"); empty
  // when it got a usable version file.
  const std::string& Detail() const { return m_strDetail; }

  // This program's own file version (major.minor.build) as major and minor.
  void GetOwnVersion(int& major, int& minor) const;
  // Fetches the server file into a new temporary file (prefix FWU) and names it in file;
  // true when it was written. Only a 2xx answer counts. On false no file is left.
  bool DownloadVersionFile(const std::string& url, std::string& file) const;
  bool DownloadVersionFile(const std::string& url, std::string& file, DOWNLOAD_CONTEXT& context) const;
  // Fills the latest numbers and the two addresses; returns the newer-version flag. A file
  // whose addresses are not both http or https offers nothing (both addresses cleared).
  bool ParseVersionFile(const std::string& file, int currentMajor, int currentMinor);

  // Major and minor of a version string: the leading decimal number, and the one after
  // the first dot (0 when there is no dot).
  static void ParseFileVersion(const std::string& text, int& major, int& minor);

  // For tests and tools: shorter time-outs, another temporary folder, another own version.
  void SetTiming(const HTTP_TIMING& timing) { m_timing = timing; }
  void SetTemporaryFolder(std::string folder) { m_tempFolder = std::move(folder); }
  void SetOwnFileVersion(std::string version) { m_ownVersion = std::move(version); }

 private:
  HTTP_TIMING m_timing;
  std::string m_tempFolder;  // empty: $TMPDIR or /tmp
  std::string m_ownVersion;  // empty: the version this program was built as
  mutable std::string m_strDetail;
};

}  // namespace cobaltix
