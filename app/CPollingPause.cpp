/*
 * Clears the caller's flag for a scope, so a nested pause puts back false and only the outermost
 * restores true.
 */
#include "app/CPollingPause.h"

namespace cobaltix {

CPollingPause::CPollingPause(bool& polling) noexcept : m_polling(polling), m_saved(polling) { m_polling = false; }

CPollingPause::~CPollingPause() {
  if (m_restore) m_polling = m_saved;
}

}  // namespace cobaltix
