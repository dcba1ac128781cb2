#pragma once
// Page 1: explains the update; Next has the drive steps check the listed drive against the
// firmware catalogue and either moves on to the confirmation page or ends the program.
#include "app/pages/CWizardPage.h"

namespace cobaltix {

namespace skin {
class CImageButton;
}  // namespace skin
using skin::CImageButton;

inline constexpr int IDC_HOME_NEXT = 1010;

class CHomeDlg : public CWizardPage {
  Q_OBJECT

 public:
  CHomeDlg(IWizard& wizard, QWidget* parent);
  void RefreshTexts() override;
  void OnEnter() override {
    RefreshTexts();
    EnableNext();
  }
  void DisableActions() override;
  void EnableNext();
  void OnNext();

 private:
  QLabel* m_pText;
  CImageButton* m_pNext;
};

}  // namespace cobaltix
