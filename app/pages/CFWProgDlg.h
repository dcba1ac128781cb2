#pragma once
// Page 3: runs the update. The page starts one worker that has the drive steps update the
// listed drive with the image the user was shown (power check, volume lock, transfer and
// release are that one step), samples its progress every 300 ms, and when the worker
// reports back tells the outcome: a refused start returns to the confirmation page, any
// other end ends the program. Nothing here can be cancelled.
#include <memory>
#include <string>

#include "app/UpdateWorker.h"
#include "app/pages/CWizardPage.h"

namespace cobaltix {

namespace skin {
class CProgressCtrlEx;
}  // namespace skin
using skin::CProgressCtrlEx;

inline constexpr int IDC_PROGRESS_BAR = 1017;

class CFWProgDlg : public CWizardPage {
  Q_OBJECT

 public:
  CFWProgDlg(IWizard& wizard, QWidget* parent);
  ~CFWProgDlg() override;
  Q_DISABLE_COPY_MOVE(CFWProgDlg)
  void RefreshTexts() override;
  // Entering the page is the start operation: bar at 0, texts, then the start message.
  void OnEnter() override;
  CProgressCtrlEx* ProgressBar() const { return m_pProgress; }

 protected:
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnUpdateStart();
  void OnUpdateDone(const StepResult& answer);
  // A start the steps refused before anything was touched: message, then the
  // confirmation page again, acknowledged.
  void BackToConfirmation(int message);

  QLabel* m_pText;
  CProgressCtrlEx* m_pProgress;
  int m_nProgressTimer = 0;
  UpdateWorker m_worker;  // joined by its destructor: a running update is waited for
};

}  // namespace cobaltix
