#include "daemon/InstallerStart.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "common/CUniqueFd.h"

namespace cobaltix {

namespace {
constexpr char kTextNoThread[] = "the installer's copy could not be begun: ";
}

// What the copying thread and the loop share; the thread keeps it alive while it runs.
struct InstallerStart::Job {
  CUniqueFd installer;
  CUniqueFd signature;
  CUniqueFd wake;    // the thread signals its end here
  CUniqueFd sealed;  // the checked copy, once the thread succeeded
  VerifiedInstaller::Trust trust;
  StepResult result;  // written by the thread before it sets finished
  std::atomic<bool> finished{false};
};

InstallerStart::InstallerStart(sd_event* event, sd_bus* bus, const VerifiedInstaller& installer, bool asUnit)
    : m_event(event), m_installer(installer), m_unit(bus), m_asUnit(asUnit) {}

InstallerStart::~InstallerStart() { sd_event_source_unref(m_sealedSource); }

bool InstallerStart::Begin(int installerFd, int signatureFd, Done done) {
  if (m_done) return false;
  auto job = std::make_shared<Job>();
  job->installer.Reset(::fcntl(installerFd, F_DUPFD_CLOEXEC, 3));
  job->signature.Reset(::fcntl(signatureFd, F_DUPFD_CLOEXEC, 3));
  job->wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  job->trust = m_installer.TrustNow();
  m_done = std::move(done);
  m_begun = std::chrono::steady_clock::now();
  int r = !job->installer.Valid() || !job->signature.Valid() || !job->wake.Valid() ? -errno : 0;
  if (r >= 0) r = sd_event_add_io(m_event, &m_sealedSource, job->wake.Get(), EPOLLIN, OnSealed, this);
  if (r < 0) {
    Finish(StepResult(StepStatus::kFailed, kTextNoThread + std::string(std::strerror(-r))));
    return true;
  }
  m_job = job;
  try {
    std::thread([job] {
      int sealed = -1;
      job->result = VerifiedInstaller::Seal(job->installer.Get(), job->signature.Get(), job->trust, &sealed);
      job->sealed.Reset(sealed);
      job->finished.store(true, std::memory_order_release);
      const uint64_t one = 1;
      if (::write(job->wake.Get(), &one, sizeof one) < 0) {
        // An eventfd counter this small cannot be full.
      }
    }).detach();
  } catch (const std::system_error& e) {
    Finish(StepResult(StepStatus::kFailed, kTextNoThread + std::string(e.what())));
  }
  return true;
}

bool InstallerStart::HoldsFor(std::chrono::steady_clock::duration holdFor) const {
  return static_cast<bool>(m_done) && std::chrono::steady_clock::now() - m_begun < holdFor;
}

void InstallerStart::Abandon(const StepResult& result) {
  if (m_done) Finish(result);
}

int InstallerStart::OnSealed(sd_event_source*, int, uint32_t, void* userdata) {
  auto* self = static_cast<InstallerStart*>(userdata);
  std::shared_ptr<Job> job = self->m_job;
  if (!job || !job->finished.load(std::memory_order_acquire)) return 0;
  self->m_sealedSource = sd_event_source_unref(self->m_sealedSource);
  // The thread is done with the job: its result and copy are the loop's now.
  if (job->result.Failed()) {
    self->Finish(job->result);
    return 0;
  }
  self->Launch(job->sealed.Get());
  return 0;
}

void InstallerStart::Launch(int sealed) {
  if (!m_asUnit) return Finish(VerifiedInstaller::StartDetached(sealed));
  // The bus has its own copy of the descriptor once the call is queued.
  m_unit.Start(sealed, [this](const StepResult& result) { Finish(result); });
  m_job.reset();
}

void InstallerStart::Finish(const StepResult& result) {
  m_sealedSource = sd_event_source_unref(m_sealedSource);
  m_job.reset();
  Done done = std::move(m_done);
  m_done = nullptr;
  if (done) done(result);
}

}  // namespace cobaltix
