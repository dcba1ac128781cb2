#pragma once
// Page 4: the language page. Offers the languages "EnableLanguage" allows, each under its
// own name; Apply stores the choice, switches the running wizard to it, repeats the version
// check (its address depends on the language) and returns to the first page.
#include "app/pages/CWizardPage.h"

class QComboBox;

namespace cobaltix {

namespace skin {
class CImageButton;
}  // namespace skin
using skin::CImageButton;

inline constexpr int IDC_LANG_LIST = 1001;
inline constexpr int IDC_LANG_APPLY = 1009;

class CLangDlg : public CWizardPage {
  Q_OBJECT

 public:
  CLangDlg(IWizard& wizard, QWidget* parent);
  void RefreshTexts() override;
  void DisableActions() override;
  void OnApply();
  QComboBox* LanguageList() const { return m_pList; }

 private:
  void Layout();
  QLabel* m_pLabel;
  QComboBox* m_pList;
  CImageButton* m_pApply;
};

}  // namespace cobaltix
