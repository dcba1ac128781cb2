#pragma once
// Page 5: the self-update offer. Shows this program's version and the server's newest;
// Detail opens the web page about it, Update downloads and starts the installer.
#include "app/pages/CWizardPage.h"

namespace cobaltix {

namespace skin {
class CImageButton;
}  // namespace skin
using skin::CImageButton;

inline constexpr int IDC_SELFUPDATE_UPDATE = 1009;
inline constexpr int IDC_SELFUPDATE_DETAIL = 1010;
inline constexpr int IDC_SELFUPDATE_CURRENT_LABEL = 1014;
inline constexpr int IDC_SELFUPDATE_LATEST_LABEL = 1015;
inline constexpr int IDC_SELFUPDATE_CURRENT = 1016;
inline constexpr int IDC_SELFUPDATE_LATEST = 1017;

class CUpdateDlg : public CWizardPage {
  Q_OBJECT

 public:
  CUpdateDlg(IWizard& wizard, QWidget* parent);
  void RefreshTexts() override;
  void OnEnter() override;
  void DisableActions() override;
  void OnDetail();
  void OnUpdate();

 private:
  QLabel* m_pText;
  QLabel* m_pCurrentLabel;
  QLabel* m_pCurrent;
  QLabel* m_pLatestLabel;
  QLabel* m_pLatest;
  CImageButton* m_pDetail;
  CImageButton* m_pUpdate;
};

// "%d.%02d": 1.20, 1.05.
std::string FormatVersion(int major, int minor);

}  // namespace cobaltix
