/*
 * Forwards each step here before noting it in the log shared with the command blocks, so a note
 * means the inner call has returned.
 */
#include "tests/kernel/CapturingVolumes.h"

#include <algorithm>

namespace cobaltix::test {

bool CapturingVolumes::Unmount(const std::string& name) {
  const bool ok = m_inner.Unmount(name);
  m_log.NoteVolumeStep(name, ok ? "unmount" : "unmount-failed");
  return ok;
}

Handle CapturingVolumes::OpenExclusive(const std::string& name, bool* gone) {
  const Handle handle = m_inner.OpenExclusive(name, gone);
  // A failed open leaves no note and no entry, so holds and releases pair up.
  if (handle != kInvalidHandle) {
    m_held.emplace_back(handle, name);
    m_log.NoteVolumeStep(name, "hold");
  }
  return handle;
}

void CapturingVolumes::Close(Handle handle) {
  m_inner.Close(handle);
  auto it = std::find_if(m_held.begin(), m_held.end(), [&](const auto& h) { return h.first == handle; });
  if (it == m_held.end()) return;
  m_log.NoteVolumeStep(it->second, "release");
  // Dropped so that a later handle with the same value is not logged under this volume's name.
  m_held.erase(it);
}

void CapturingVolumes::NotifyChange(const std::string& name) {
  m_inner.NotifyChange(name);
  m_log.NoteVolumeStep(name, "change");
}

}  // namespace cobaltix::test
