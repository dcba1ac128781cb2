/*
 * Runs a drive update on its own thread: Start resets the shared fields and launches the worker,
 * which fills them and then calls back, and Join waits for it and hands out the result.
 */
#include "app/UpdateWorker.h"

#include <system_error>

namespace cobaltix {

namespace {
constexpr char kTextNoWorker[] = "cannot start the update worker: ";
}  // namespace

UpdateWorker::UpdateWorker(IDriveSteps& steps) : m_steps(steps) {}

UpdateWorker::~UpdateWorker() {
  if (m_thread.joinable()) m_thread.join();
}

bool UpdateWorker::Start(const std::string& id, const std::string& imageSha256, DoneCallback onDone) {
  // A finished thread stays joinable, so Join must come before the next Start.
  if (m_running || m_thread.joinable()) return false;
  m_percent = 0;
  m_result = status::kSuccess;
  m_end = {};
  // Set before the thread exists, so a quick worker's false is not overwritten.
  m_running = true;
  try {
    m_thread = std::thread([this, id, imageSha256, onDone = std::move(onDone)] {
      m_result = m_steps.UpdateDrive(
          id, imageSha256, [this](const UpdateProgress& progress) { m_percent = progress.percent; }, m_end);
      m_running = false;
      if (onDone) onDone(m_result);
    });
  } catch (const std::system_error& error) {
    m_running = false;
    m_result = StepResult(StepStatus::kFailed, std::string(kTextNoWorker) + error.what());
    return false;
  }
  return true;
}

StepResult UpdateWorker::Join(UpdateEnd& end) {
  if (m_thread.joinable()) m_thread.join();
  end = m_end;
  return m_result;
}

}  // namespace cobaltix
