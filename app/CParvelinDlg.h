#pragma once
// The one top-level window: a frameless 750 x 554 skinned wizard with a header (logo,
// title, information and close buttons), the device list, six pages shown one at a time,
// two tabs for the settings pages and a footer with the home and settings buttons. It owns
// everything the pages share; pages and dialogs reach it through g_pMainDlg.
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/CInstanceSocket.h"
#include "app/IDeviceMonitor.h"
#include "app/WizardMessages.h"
#include "device/AtaTypes.h"
#include "device/DriveEnumeration.h"
#include "firmware/CUpdateRun.h"
#include "platform/Platform.h"
#include "server/CServerVersion.h"
#include "ui/dialogs/CMsgDlg.h"
#include "ui/skin/CResourcePng.h"
#include "ui/skin/CSkinContext.h"

class QComboBox;
class QLabel;
class QSocketNotifier;

namespace cobaltix {

class ISettings;
class IWebPageOpener;
class IProcessStarter;
namespace skin {
class CImageButton;
}
using skin::CImageButton;
using skin::CResourcePng;
class CWizardPage;
class CNoDrvDlg;
class CHomeDlg;
class CFWUpdateDlg;
class CFWProgDlg;
class CLangDlg;
class CUpdateDlg;

// Page numbers.
inline constexpr int PAGE_NODEVICE = 0;
inline constexpr int PAGE_HOME = 1;
inline constexpr int PAGE_CONFIRM = 2;
inline constexpr int PAGE_PROGRESS = 3;
inline constexpr int PAGE_LANGUAGE = 4;
inline constexpr int PAGE_SELFUPDATE = 5;
inline constexpr int kPageCount = 6;

// Control ids of the wizard window.
inline constexpr int IDC_INFO = 1000;
inline constexpr int IDC_DEVICE_LIST = 1001;
inline constexpr int IDC_SETTINGS = 1002;
inline constexpr int IDC_HOME = 1006;
inline constexpr int IDC_CLOSE = 1007;
inline constexpr int IDC_TITLE = 1008;
inline constexpr int IDC_TAB_LANGUAGE = 1009;
inline constexpr int IDC_TAB_UPDATE = 1010;

// Menu commands of the information button.
inline constexpr int ID_MENU_EULA = 32771;
inline constexpr int ID_MENU_ABOUT = 32772;

// Skin geometry.
inline constexpr int kWizardWidth = 750;
inline constexpr int kWizardHeight = 554;
inline constexpr int kHeaderHeight = 77;  // client y 0-76 drags the window
inline constexpr int kPageX = 2;
inline constexpr int kPageY = 135;
inline constexpr int kPageWidth = 746;
inline constexpr int kPageHeight = 360;
inline constexpr uint32_t kSkinBodyColour = 0x191919;

// Shared images.
inline constexpr int IDB_BACKGROUND = 131;
inline constexpr int IDB_LOGO = 9001;
inline constexpr int IDB_SEPARATOR = 9012;
inline constexpr int IDB_PICTURE = 9013;
inline constexpr int IDB_GLOBE = 9014;
inline constexpr int IDB_BANNER0 = 9100;  // + language

// What the wizard runs on; the program fills it from the environment, tests with their own.
struct WizardOptions {
  Platform* platform = nullptr;   // required
  ISettings* settings = nullptr;  // required
  std::string instanceName = kInstanceName;
  IWebPageOpener* webPageOpener = nullptr;    // Detail on the self-update page
  IProcessStarter* processStarter = nullptr;  // starts the verified installer
  // Hot-plug source; none: volume polling alone notices changes.
  std::unique_ptr<IDeviceMonitor> monitor;
  int pollPeriodMs = kDevicePollPeriodMs;
  int progressPeriodMs = kProgressPeriodMs;
  // Server waits and the temporary folder of the version check and installer download.
  HTTP_TIMING httpTiming;
  std::string tempFolder;  // empty: $TMPDIR or /tmp
  // Where the firmware catalogue lives; empty: the Firmware folder beside the program.
  std::string firmwareFolder;
};

// One row of the page control table: button modes 0 enabled, 1 disabled, 2 current.
struct PageControlRow {
  int homeButton;
  int settingsButton;
  bool deviceListEnabled;
  bool infoButtonEnabled;
  bool closingAllowed;
  bool deviceListVisible;
};
extern const PageControlRow PageControlTable[kPageCount];

class CParvelinDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CParvelinDlg(WizardOptions options, QWidget* parent = nullptr);
  ~CParvelinDlg() override;

  // Builds the window, scans once and arms the polling (the dialog initialisation).
  // False when the wizard ended during it (several devices, a page that failed).
  bool Initialise();
  // Runs the wizard modally until it ends.
  int RunModal();

  void ShowPage(int page);
  // Shows a page's look without entering it (no polling change, no update run): pictures.
  void PreviewPage(int page);
  bool ScanDevices();
  // True where a press drags the borderless window: the header band, client y 0 to 76.
  static bool IsDragPoint(const QPoint& clientPoint) { return clientPoint.y() >= 0 && clientPoint.y() < kHeaderHeight; }
  // Ends the wizard (and with it the program) with the given result.
  void EndDialog(int result);
  bool HasEnded() const { return m_bEnded; }

  std::string GetLocalString(int baseId) const;
  std::string FormatLocalString(int baseId, const std::vector<std::string>& args) const;
  // The per-language text font, large font, and the title font.
  const QFont& TextFont() const { return m_context.Fonts().TextFont(m_nLanguage); }
  const QFont& LargeFont() const { return m_context.Fonts().LargeFont(m_nLanguage); }
  const QFont& TitleFont() const { return m_context.Fonts().TitleFont(); }
  // Switches the wizard and its dialogs to a language (0-7).
  void SetLanguage(int language);
  CSkinContext& Context() { return m_context; }

  // Loads the settings button face for the newer-version state.
  void UpdateSettingsButtonFace();
  // Drawn by pages: the picture, the globe and the banner of the current language.
  const CResourcePng& Picture() const { return m_imgPicture; }
  const CResourcePng& Globe() const { return m_imgGlobe; }
  const CResourcePng& Banner() const { return m_imgBanner[m_nLanguage]; }

  Platform& GetPlatform() { return *m_options.platform; }
  ISettings& Settings() { return *m_options.settings; }
  const WizardOptions& Options() const { return m_options; }
  std::string FirmwareFolder() const;
  int CurrentPage() const { return m_nCurPage; }
  CWizardPage* Page(int page) const { return page >= 0 && page < kPageCount ? m_pPages[page] : nullptr; }
  QComboBox* DeviceList() const { return m_pDeviceList; }
  CImageButton* Button(int id) const;

  // Shared state (read and written by pages and dialogs through g_pMainDlg).
  int m_nLanguage = 0;
  int m_nCurPage = PAGE_NODEVICE;
  bool m_bRescanPending = false;
  uint32_t m_dwDriveMask = 0;
  QIcon m_hIcon;
  CSkinContext m_context;  // language, fonts and icon as the dialogs see them
  CMsgDlg m_msgDlg;
  std::atomic<int> m_bUpdating{0};  // set by the update worker
  QColor m_brushBackground{0x19, 0x19, 0x19};
  VolumeTable m_volumeTable;
  std::vector<DEVICE_INFO> m_arrDevices;
  bool m_bPollDevices = true;
  CServerVersion m_VersionInfo;
  CUpdateRun m_UpdateRun;  // the one update run: the confirmation page locks, the progress page runs and releases
  std::string m_strFirmwarePath;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  bool event(QEvent* event) override;

 public slots:
  // Enter and Escape never end the wizard.
  void accept() override {}
  void reject() override {}

 private:
  void CreateControls();
  bool CreatePages();
  void LayoutControls();
  void LoadSharedImages();
  void OnDeviceTimer();
  void OnMonitorReadable();
  void OnInstanceRequest();
  void OnInfoMenu();
  void OnNewVersion();
  void OnHome();
  void RunInfoDialog(int command);
  void SetButtonMode(CImageButton* button, int mode);
  void HidePages();
  // The page's row of the control table, the tab captions and the separator.
  void ApplyPageControls(int page);
  void FreeSharedImages();

  WizardOptions m_options;
  CInstanceSocket m_instance;
  QSocketNotifier* m_pInstanceNotifier = nullptr;
  QSocketNotifier* m_pMonitorNotifier = nullptr;
  int m_nPollTimer = 0;
  bool m_bEnded = false;
  bool m_bInitialised = false;

  QLabel* m_pTitle = nullptr;
  QComboBox* m_pDeviceList = nullptr;
  CImageButton* m_pInfo = nullptr;
  CImageButton* m_pClose = nullptr;
  CImageButton* m_pTabLanguage = nullptr;
  CImageButton* m_pTabUpdate = nullptr;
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

// The running wizard; set by start-up before the window exists.
extern CParvelinDlg* g_pMainDlg;

}  // namespace cobaltix
