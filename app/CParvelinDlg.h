#pragma once
// The one top-level window: a frameless 750 x 554 skinned wizard with a header (logo,
// title, information and close buttons), the device list, the pages shown one at a time,
// a tab for each settings page and a footer with the home and settings buttons. It owns
// what the pages share (WizardState) and hands itself to each page as an IWizard; device
// scanning, hot-plug watching and the version check are objects of their own.
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <memory>
#include <string>
#include <vector>

#include "app/CDeviceScanner.h"
#include "app/CInstanceListener.h"
#include "app/CVersionCheck.h"
#include "app/IWizard.h"
#include "app/WizardIds.h"
#include "app/WizardMessages.h"
#include "app/WizardOptions.h"
#include "app/WizardState.h"
#include "ui/dialogs/CMsgDlg.h"
#include "ui/skin/CResourcePng.h"
#include "ui/skin/CSkinContext.h"

class QComboBox;
class QLabel;
class QSocketNotifier;

namespace cobaltix {

namespace skin {
class CImageButton;
}
using skin::CImageButton;
using skin::CResourcePng;
class CDeviceWatcher;
class CWizardPage;

class CParvelinDlg : public QDialog, public IWizard {
  Q_OBJECT

 public:
  explicit CParvelinDlg(WizardOptions options, QWidget* parent = nullptr);
  ~CParvelinDlg() override;
  Q_DISABLE_COPY_MOVE(CParvelinDlg)

  // Builds the window, scans once and arms the polling (the dialog initialisation).
  // False when the wizard ended during it (several devices, a page that failed).
  bool Initialise();
  // Runs the wizard modally until it ends.
  int RunModal();

  void ShowPage(int page) override;
  // Shows a page's look without entering it (no polling change, no update run): pictures.
  void PreviewPage(int page);
  bool ScanDevices();
  // True where a press drags the borderless window: the header band, client y 0 to 76.
  static bool IsDragPoint(const QPoint& clientPoint) { return clientPoint.y() >= 0 && clientPoint.y() < kHeaderHeight; }
  void EndDialog(int result) override;
  bool HasEnded() const { return m_bEnded; }

  WizardState& State() override { return m_state; }
  const WizardState& State() const { return m_state; }
  int Language() const override { return m_nLanguage; }
  void SetLanguage(int language) override;
  std::string GetLocalString(int baseId) const override;
  std::string FormatLocalString(int baseId, const std::vector<std::string>& args) const override;
  const QFont& TextFont() const override { return m_context.Fonts().TextFont(m_nLanguage); }
  const QFont& TitleFont() const override { return m_context.Fonts().TitleFont(); }
  const QIcon& Icon() const override { return m_hIcon; }
  CSkinContext& Context() override { return m_context; }
  CMsgDlg& Messages() override { return m_msgDlg; }
  QWidget* Window() override { return this; }

  // Loads the settings button face for the newer-version state.
  void UpdateSettingsButtonFace();
  void RecheckVersion() override;
  const CResourcePng& Picture() const override { return m_imgPicture; }
  const CResourcePng& Globe() const override { return m_imgGlobe; }
  const CResourcePng& Banner() const override { return m_imgBanner[m_nLanguage]; }

  Platform& GetPlatform() override { return *m_options.platform; }
  IDriveSteps& Steps() override { return *m_options.steps; }
  ISettings& Settings() override { return *m_options.settings; }
  const WizardOptions& Options() const override { return m_options; }
  int CurrentPage() const { return m_nCurPage; }
  CWizardPage* Page(int page) const { return page >= 0 && page < kPageCount ? m_pPages[page] : nullptr; }
  QComboBox* DeviceList() const { return m_pDeviceList; }
  CImageButton* Button(int id) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 public slots:
  // Enter and Escape never end the wizard.
  void accept() override {}
  void reject() override {}

 private:
  void CreateControls();
  bool CreatePages();
  void LayoutControls();
  // The Tab order follows the window from top to bottom.
  void OrderTabs();
  void FocusPage(CWizardPage* page);
  void LoadSharedImages();
  // A second start asked for the window: it (or its open dialog) comes to the front.
  void OnActivate();
  void OnInfoMenu();
  void OnNewVersion();
  // Starts the version check; offer: its outcome may offer the new version.
  void StartVersionCheck(bool offer);
  // Applies a finished check: its record, the settings button's face and, when the check
  // was started to offer it, the offer of a newer version.
  void OnVersionChecked();
  // Posts the offer when one waits; it is shown only where nothing else is going on.
  void OfferWhenIdle();
  bool CanOfferNow() const;
  // The settings tabs as page shows them: its own selected, the others offered.
  void ShowTabs(int page);
  void OnHome();
  void RunInfoDialog(int command);
  void SetButtonMode(CImageButton* button, int mode);
  void HidePages();
  // The page's row of the page table, the tab captions and the separator.
  void ApplyPageControls(int page);
  void FreeSharedImages();

  WizardOptions m_options;
  int m_nLanguage = 0;
  int m_nCurPage = PAGE_NODEVICE;
  QIcon m_hIcon;
  CSkinContext m_context;  // language, fonts and icon as the dialogs see them
  CMsgDlg m_msgDlg;
  WizardState m_state;
  CDeviceScanner m_scanner;
  CDeviceWatcher* m_pWatcher = nullptr;
  CVersionCheck m_versionCheck;
  CInstanceListener m_instance;
  bool m_bEnded = false;
  bool m_bOfferWithCheck = false;  // the running check may offer the new version
  bool m_bOfferPending = false;    // a newer version is to be offered once the wizard is idle
  bool m_bInitialised = false;

  QLabel* m_pTitle = nullptr;
  QComboBox* m_pDeviceList = nullptr;
  CImageButton* m_pInfo = nullptr;
  CImageButton* m_pClose = nullptr;
  CImageButton* m_pTabs[kPageCount] = {};  // by page; null for a page without a settings tab
  CImageButton* m_pHome = nullptr;
  CImageButton* m_pSettings = nullptr;
  CWizardPage* m_pPages[kPageCount] = {};

  CResourcePng m_imgBackground;
  CResourcePng m_imgLogo;
  CResourcePng m_imgPicture;
  CResourcePng m_imgGlobe;
  CResourcePng m_imgSeparator;
  CResourcePng m_imgBanner[8];
};

}  // namespace cobaltix
