#pragma once
// Page 2, the last one before the firmware is written: the backup warning, the acknowledge
// box that unlocks Start and the question. The mains-power check and the volume lock are
// part of the update step the progress page runs; a refusal there brings this page back.
#include "app/pages/CWizardPage.h"

namespace cobaltix {

namespace skin {
class CCheckBtn;
class CImageButton;
}  // namespace skin
using skin::CCheckBtn;
using skin::CImageButton;

inline constexpr int IDC_CONFIRM_START = 1010;
inline constexpr int IDC_CONFIRM_ACK = 1011;
inline constexpr int IDC_CONFIRM_CANCEL = 1013;

class CFWUpdateDlg : public CWizardPage {
  Q_OBJECT

 public:
  CFWUpdateDlg(IWizard& wizard, QWidget* parent);
  void RefreshTexts() override;
  // After a refused start the page comes back already acknowledged, so the user can retry.
  void OnEnter() override;
  void DisableActions() override;
  void OnStart();
  void OnCancel();
  void OnAcknowledge();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_pText;
  CCheckBtn* m_pAcknowledge;
  CImageButton* m_pStart;
  CImageButton* m_pCancel;
};

}  // namespace cobaltix
