#pragma once
// Page 0: shown while no supported drive is attached.
#include "app/pages/CWizardPage.h"

namespace cobaltix {

class CNoDrvDlg : public CWizardPage {
  Q_OBJECT

 public:
  CNoDrvDlg(IWizard& wizard, QWidget* parent);
  void RefreshTexts() override;

 private:
  QLabel* m_pText;
};

}  // namespace cobaltix
