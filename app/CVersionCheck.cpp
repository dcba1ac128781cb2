/*
 * Runs version checks on worker threads, each writing to a heap record of its own. The atomic
 * finished flag hands the result over: the worker sets it after its last write, and TakeResult
 * copies the result only once it is set. The list itself has no lock, so the methods that use it
 * belong on one thread.
 */
#include "app/CVersionCheck.h"

namespace cobaltix {

CVersionCheck::CVersionCheck(const WizardOptions& options) {
  m_prototype.SetTiming(options.httpTiming);
  if (!options.tempFolder.empty()) m_prototype.SetTemporaryFolder(options.tempFolder);
  if (!options.ownFileVersion.empty()) m_prototype.SetOwnFileVersion(options.ownFileVersion);
}

CVersionCheck::~CVersionCheck() { CancelAll(); }

CServerVersion CVersionCheck::Blank() const {
  CServerVersion version = m_prototype;
  version.GetOwnVersion(version.m_nCurrentMajor, version.m_nCurrentMinor);
  return version;
}

CServerVersion CVersionCheck::Run(const std::string& url) const {
  CServerVersion version = m_prototype;
  DOWNLOAD_CONTEXT context;
  version.Check(url, context);
  return version;
}

bool CVersionCheck::Start(const std::string& url, Completion done) {
  // A cancelled worker that is still busy stays in the list and is joined by a later call, so
  // Start does not wait for it.
  for (auto& check : m_checks) check->context.bCancel = true;
  JoinFinished();
  auto check = std::make_unique<Check>();
  check->result = m_prototype;
  Check* raw = check.get();
  m_checks.push_back(std::move(check));
  if (url.empty()) {
    // Nothing to ask: the record is this program's version and nothing newer.
    raw->result.Check(url, raw->context);
    raw->finished = true;
    return false;
  }
  raw->worker = std::thread([raw, url, done = std::move(done)] {
    raw->result.Check(url, raw->context);
    // Set before done runs, so a TakeResult prompted by done finds the result ready.
    raw->finished = true;
    if (done) done();
  });
  return true;
}

bool CVersionCheck::TakeResult(CServerVersion& result) {
  JoinFinished();
  if (m_checks.empty()) return false;
  Check& latest = *m_checks.back();
  if (!latest.finished.load() || latest.taken) return false;
  latest.taken = true;
  result = latest.result;
  return true;
}

bool CVersionCheck::IsRunning() const { return !m_checks.empty() && !m_checks.back()->finished.load(); }

void CVersionCheck::JoinFinished() {
  // Finished workers are joined (at once: they only have to return); the latest record
  // stays until a newer check replaces it.
  for (auto it = m_checks.begin(); it != m_checks.end();) {
    Check& check = **it;
    // With A finished, B running and C finished, A is joined and erased, B is skipped, and C is
    // joined but kept for TakeResult.
    bool latest = std::next(it) == m_checks.end();
    if (!check.finished.load()) {
      ++it;
      continue;
    }
    if (check.worker.joinable()) check.worker.join();
    it = latest ? std::next(it) : m_checks.erase(it);
  }
}

void CVersionCheck::CancelAll() {
  // Every flag is raised before the first join, so the workers wind down together rather than in
  // turn.
  for (auto& check : m_checks) check->context.bCancel = true;
  for (auto& check : m_checks) {
    if (check->worker.joinable()) check->worker.join();
  }
  m_checks.clear();
}

}  // namespace cobaltix
