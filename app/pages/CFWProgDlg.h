#pragma once
// Page 3: runs the update. The page starts one worker that re-checks the drive and writes
// the image, samples its progress every 300 ms, and when the worker reports back tells the
// outcome, releases the volumes and ends the program. Nothing here can be cancelled.
#include <memory>
#include <string>

#include "app/pages/CWizardPage.h"
#include "firmware/CUpdateRun.h"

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
  void OnUpdateDone(const RunResult& result);

  QLabel* m_pText;
  CProgressCtrlEx* m_pProgress;
  int m_nProgressTimer = 0;
  CUpdateRun& m_Run;  // the wizard's, whose volumes the confirmation page has locked
};

}  // namespace cobaltix
