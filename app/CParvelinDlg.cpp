#include "app/CParvelinDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QToolTip>
#include <QWindow>

#include "app/CDeviceWatcher.h"
#include "app/CPollingPause.h"
#include "app/pages/CFWProgDlg.h"
#include "app/pages/CFWUpdateDlg.h"
#include "app/pages/CHomeDlg.h"
#include "app/pages/CLangDlg.h"
#include "app/pages/CNoDrvDlg.h"
#include "app/pages/CUpdateDlg.h"
#include "common/ISettings.h"
#include "common/StringTable.h"
#include "ui/dialogs/CEulaDlg.h"
#include "ui/dialogs/CVersionDlg.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CLocalFonts.h"
#include "ui/skin/CPopupMenus.h"
#include "ui/skin/SkinColors.h"

namespace cobaltix {

namespace {

// Modes of a footer button.
constexpr int kEnabled = 0;
constexpr int kDisabled = 1;
constexpr int kCurrent = 2;  // shown selected: the button of the page on view

constexpr int kTitleX = 220;
constexpr int kTitleWidth = 400;
constexpr int kTitleHeight = 40;
constexpr int kDeviceListX = 125;
constexpr int kDeviceListY = 100;
constexpr int kDeviceListWidth = 560;
constexpr int kDeviceListHeight = 50;
constexpr int kSeparatorY = 130;
constexpr int kLogoX = 5;
constexpr int kLogoY = 8;
constexpr int kTabBottom = 133;
constexpr int kTabX = 25;

// How a page is made.
using PageFactory = CWizardPage* (*)(IWizard& wizard, QWidget* parent);
template <class Page>
CWizardPage* MakePage(IWizard& wizard, QWidget* parent) {
  return new Page(wizard, parent);
}

// A settings page is reached through a tab of its own above the page area.
struct SettingsTab {
  int controlId = 0;  // 0: the page has no tab and is not a settings page
  int captionId = 0;
  // The tab is offered only while a newer version is known (its own page shows it always).
  bool onlyWhenNewer = false;
};

// Everything the window knows about a page, one row per page in page-number order; the
// order is also the Tab order of the pages and of the settings tabs, left to right.
struct PageRow {
  int page = 0;
  PageFactory create = nullptr;
  // Modes of the footer buttons.
  int homeButton = 0;
  int settingsButton = 0;
  bool deviceListEnabled = false;
  bool infoButtonEnabled = false;
  bool closingAllowed = false;
  bool deviceListVisible = false;
  // Device scans run while it shows (the progress page keeps them off for the update).
  bool pollsDevices = false;
  // A newer version may be offered over it: only where nothing is going on.
  bool offersNewVersion = false;
  SettingsTab tab;
};

// One page per line, in columns.
// clang-format off
constexpr PageRow kPages[kPageCount] = {
    // page           factory                 home       settings   list   info   close  list   scans  offer  tab
    //                                                              enab.  enab.  allow  shown         new
    {PAGE_NODEVICE,   MakePage<CNoDrvDlg>,    kCurrent,  kEnabled,  false, true,  true,  true,  true,  true,  {}},
    {PAGE_HOME,       MakePage<CHomeDlg>,     kCurrent,  kEnabled,  true,  true,  true,  true,  true,  true,  {}},
    {PAGE_CONFIRM,    MakePage<CFWUpdateDlg>, kCurrent,  kDisabled, false, true,  true,  true,  true,  false, {}},
    {PAGE_PROGRESS,   MakePage<CFWProgDlg>,   kCurrent,  kDisabled, false, false, false, true,  false, false, {}},
    {PAGE_LANGUAGE,   MakePage<CLangDlg>,     kEnabled,  kCurrent,  false, true,  true,  false, true,  false,
     {IDC_TAB_LANGUAGE, kStrTabLanguage, false}},
    {PAGE_SELFUPDATE, MakePage<CUpdateDlg>,   kEnabled,  kCurrent,  false, true,  true,  false, true,  false,
     {IDC_TAB_UPDATE, kStrTabUpdate, true}},
};
// clang-format on

constexpr bool RowsInPageOrder() {
  for (int page = 0; page < kPageCount; ++page) {
    if (kPages[page].page != page) return false;
  }
  return true;
}
static_assert(RowsInPageOrder(), "the page table is indexed by page number");

// The settings button carries a badge while a newer version of the program is known.
int SettingsFace(bool newer) { return newer ? skin::kImgSettingsButtonNewer : skin::kImgSettingsButton; }

bool IsSettingsPage(int page) { return page >= 0 && page < kPageCount && kPages[page].tab.controlId != 0; }

}  // namespace

CParvelinDlg::CParvelinDlg(WizardOptions options, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint),
      m_options(std::move(options)),
      m_msgDlg(m_context, this),
      m_scanner(*m_options.steps),
      m_versionCheck(m_options),
      m_instance(m_options.instanceName) {
  setObjectName(QStringLiteral("CParvelinDlg"));
  setWindowTitle(QString::fromUtf8(cobaltix::GetLocalString(0, kTitleStringId).c_str()));
  // The lists' focus frame and selection in the skin's cyan, with dark text on it.
  QPalette skinPalette = palette();
  skinPalette.setColor(QPalette::Highlight, QColor(QRgb(skin::kClrCyan)));
  skinPalette.setColor(QPalette::HighlightedText, QColor(QRgb(skin::kClrHeader)));
  setPalette(skinPalette);
  // The volume fingerprint is taken now, so a change before the first tick is noticed.
  m_state.m_VersionInfo = m_versionCheck.Blank();
  m_pWatcher =
      new CDeviceWatcher(m_options.platform->Volumes(), std::move(m_options.monitor), m_state.m_bPollDevices, this);
}

CParvelinDlg::~CParvelinDlg() {
  // No worker may post to a window that is going away.
  m_instance.Stop();
  m_versionCheck.CancelAll();
  m_pWatcher->Stop();
  FreeSharedImages();
}

std::string CParvelinDlg::GetLocalString(int baseId) const { return cobaltix::GetLocalString(m_nLanguage, baseId); }

std::string CParvelinDlg::FormatLocalString(int baseId, const std::vector<std::string>& args) const {
  return cobaltix::FormatLocalString(m_nLanguage, baseId, args);
}

void CParvelinDlg::SetLanguage(int language) {
  if (language < 0 || language >= kLanguageCount) language = kLanguageEnglish;
  m_nLanguage = language;
  m_context.SetLanguage(language);
}

CImageButton* CParvelinDlg::Button(int id) const {
  switch (id) {
    case IDC_INFO:
      return m_pInfo;
    case IDC_CLOSE:
      return m_pClose;
    case IDC_HOME:
      return m_pHome;
    case IDC_SETTINGS:
      return m_pSettings;
    default:
      break;
  }
  for (const PageRow& row : kPages) {
    if (row.tab.controlId != 0 && row.tab.controlId == id) return m_pTabs[row.page];
  }
  return nullptr;
}

bool CParvelinDlg::Initialise() {
  if (m_bInitialised) return !m_bEnded;
  m_bInitialised = true;
  m_hIcon = QIcon(QStringLiteral(":/icon/128.png"));
  m_context.SetIcon(m_hIcon);
  setWindowIcon(m_hIcon);

  // Mark this window as the running instance; a later start finds it by the socket.
  CParvelinDlg* wizard = this;
  m_instance.Start([wizard] { QCoreApplication::postEvent(wizard, new QEvent(UM_ACTIVATE)); });

  // The check runs on a worker: the window shows at once and applies the outcome later.
  StartVersionCheck(true);

  CreateControls();
  LoadSharedImages();
  setFixedSize(kWizardWidth, kWizardHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kWizardWidth / 2, kWizardHeight / 2));
  }
  // Tooltips keep the language the program started with.
  m_pHome->setToolTip(QString::fromUtf8(GetLocalString(kStrTipHome).c_str()));
  m_pSettings->setToolTip(QString::fromUtf8(GetLocalString(kStrTipSetting).c_str()));
  QToolTip::setFont(TextFont());

  if (!CreatePages()) {
    EndDialog(IDOK);
    return false;
  }
  m_pTitle->setText(QString::fromUtf8(cobaltix::GetLocalString(m_nLanguage, kTitleStringId).c_str()));
  m_pTitle->setFont(TitleFont());
  m_pDeviceList->setFont(m_context.Fonts().TextFont(kLanguageEnglish));
  LayoutControls();
  OrderTabs();

  m_state.m_arrDevices.clear();
  ShowPage(PAGE_NODEVICE);
  if (!ScanDevices()) {
    EndDialog(IDOK);
    return false;
  }
  m_pWatcher->Start(m_options.pollPeriodMs, [this] {
    if (ScanDevices()) return true;
    EndDialog(IDOK);
    return false;
  });
  OfferWhenIdle();
  return true;
}

int CParvelinDlg::RunModal() {
  if (!Initialise()) return IDOK;
  return exec();
}

void CParvelinDlg::EndDialog(int result) {
  m_bEnded = true;
  m_pWatcher->Stop();
  // A check still waiting for the server is dropped, and with it any offer.
  m_versionCheck.CancelAll();
  m_bOfferPending = false;
  m_instance.Stop();
  done(result);
}

void CParvelinDlg::CreateControls() {
  auto makeButton = [this](int id, CImageButton::Kind kind, int strip) {
    auto* button = new CImageButton(this);
    button->setObjectName(QStringLiteral("control%1").arg(id));
    button->setProperty("cobaltixControlId", id);
    button->SetKind(kind, strip);
    // Tab reaches the tool and tab buttons; a click leaves the keyboard focus on the page.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
  };
  m_pTitle = new QLabel(this);
  m_pTitle->setObjectName(QStringLiteral("control%1").arg(IDC_TITLE));
  m_pTitle->setProperty("cobaltixControlId", IDC_TITLE);
  m_pTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pTitle->resize(kTitleWidth, kTitleHeight);
  QPalette titlePalette = m_pTitle->palette();
  titlePalette.setColor(QPalette::WindowText, Qt::white);
  m_pTitle->setPalette(titlePalette);

  m_pInfo = makeButton(IDC_INFO, CImageButton::Kind::Header, skin::kImgInfoButton);
  m_pClose = makeButton(IDC_CLOSE, CImageButton::Kind::Header, skin::kImgCloseButton);
  for (const PageRow& row : kPages) {
    if (row.tab.controlId == 0) continue;
    m_pTabs[row.page] = makeButton(row.tab.controlId, CImageButton::Kind::Tab, 0);
  }
  m_pHome = makeButton(IDC_HOME, CImageButton::Kind::Footer, skin::kImgFirmwareButton);
  m_pSettings = makeButton(IDC_SETTINGS, CImageButton::Kind::Footer, SettingsFace(m_state.m_VersionInfo.m_bNewer));

  m_pDeviceList = new QComboBox(this);
  m_pDeviceList->setObjectName(QStringLiteral("control%1").arg(IDC_DEVICE_LIST));
  m_pDeviceList->setProperty("cobaltixControlId", IDC_DEVICE_LIST);
  m_pDeviceList->setEnabled(false);

  connect(m_pClose, &QAbstractButton::clicked, this, [this] { EndDialog(IDOK); });
  connect(m_pInfo, &QAbstractButton::clicked, this, [this] { OnInfoMenu(); });
  for (const PageRow& row : kPages) {
    if (m_pTabs[row.page] == nullptr) continue;
    const int page = row.page;
    connect(m_pTabs[page], &QAbstractButton::clicked, this, [this, page] { ShowPage(page); });
  }
  connect(m_pHome, &QAbstractButton::clicked, this, [this] { OnHome(); });
  connect(m_pSettings, &QAbstractButton::clicked, this, [this] { ShowPage(PAGE_LANGUAGE); });
}

bool CParvelinDlg::CreatePages() {
  IWizard& wizard = *this;
  for (const PageRow& row : kPages) m_pPages[row.page] = row.create(wizard, this);
  for (CWizardPage* page : m_pPages) {
    if (page == nullptr) return false;
    page->setGeometry(kPageX, kPageY, kPageWidth, kPageHeight);
    // Behind the device list, so its open drop-down covers the page.
    page->stackUnder(m_pDeviceList);
    page->setEnabled(false);
    page->hide();
  }
  return true;
}

void CParvelinDlg::LayoutControls() {
  int side = m_pClose->height();
  int y0 = (kHeaderHeight - side) / 2;
  m_pClose->move(kWizardWidth - side - y0, y0);
  m_pInfo->move(kWizardWidth - 2 * (side + y0), y0);
  m_pHome->move(0, kWizardHeight - m_pHome->height());
  m_pSettings->move(m_pHome->width(), kWizardHeight - m_pHome->height());
  m_pDeviceList->setGeometry(kDeviceListX, kDeviceListY, kDeviceListWidth, kDeviceListHeight);
  m_pDeviceList->raise();
  m_pTitle->move(kTitleX, (kHeaderHeight - m_pTitle->height()) / 2);
  int tabX = kTabX;
  for (CImageButton* tab : m_pTabs) {
    if (tab == nullptr) continue;
    tab->move(tabX, kTabBottom - tab->height());
    tabX += tab->width();
  }
}

void CParvelinDlg::OrderTabs() {
  // Top to bottom as the window shows them: header, device list, tabs, the page, footer.
  std::vector<QWidget*> chain = {m_pInfo, m_pClose, m_pDeviceList};
  for (CImageButton* tab : m_pTabs) {
    if (tab != nullptr) chain.push_back(tab);
  }
  for (CWizardPage* page : m_pPages) {
    for (QWidget* child : page->findChildren<QWidget*>()) {
      if (child->focusPolicy() & Qt::TabFocus) chain.push_back(child);
    }
  }
  chain.push_back(m_pHome);
  chain.push_back(m_pSettings);
  for (size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void CParvelinDlg::FocusPage(CWizardPage* page) {
  // A page that placed the focus itself keeps it; otherwise its first control takes it, so
  // the keyboard goes on where the page changed, not on a control that was hidden with it.
  // Before the window shows, its activation places the focus at the top of the Tab order.
  if (!isVisible()) return;
  QWidget* focused = QApplication::focusWidget();
  if (focused != nullptr && page->isAncestorOf(focused) && focused->isVisible() && focused->isEnabled()) return;
  for (QWidget* child : page->findChildren<QWidget*>()) {
    if ((child->focusPolicy() & Qt::TabFocus) && child->isVisible() && child->isEnabled()) {
      child->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void CParvelinDlg::LoadSharedImages() {
  m_imgBackground.Load(IDB_BACKGROUND);
  m_imgLogo.Load(IDB_LOGO);
  m_imgPicture.Load(IDB_PICTURE);
  m_imgGlobe.Load(IDB_GLOBE);
  m_imgSeparator.Load(IDB_SEPARATOR);
  for (int n = 0; n < kLanguageCount; ++n) m_imgBanner[n].Load(IDB_BANNER0 + n);
}

void CParvelinDlg::FreeSharedImages() {
  m_imgBackground.Free();
  m_imgLogo.Free();
  m_imgPicture.Free();
  m_imgGlobe.Free();
  m_imgSeparator.Free();
  for (CResourcePng& banner : m_imgBanner) banner.Free();
}

void CParvelinDlg::RecheckVersion() { StartVersionCheck(false); }

void CParvelinDlg::StartVersionCheck(bool offer) {
  m_bOfferWithCheck = offer;
  const ISettings& settings = *m_options.settings;
  CParvelinDlg* wizard = this;
  // The window outlives the worker: closing cancels and joins it first.
  bool started = m_versionCheck.Start(settings.ServerUrl(settings.Language()), [wizard] {
    QCoreApplication::postEvent(wizard, new QEvent(UM_VERSION_CHECKED));
  });
  if (!started) OnVersionChecked();
}

void CParvelinDlg::OnVersionChecked() {
  CServerVersion result;
  if (m_bEnded || !m_versionCheck.TakeResult(result)) return;
  m_state.m_VersionInfo = result;
  if (m_pSettings == nullptr) return;  // before the window's controls exist they read the record
  UpdateSettingsButtonFace();
  ShowTabs(m_nCurPage);  // a settings page offers the self-update tab by the new record
  if (m_bOfferWithCheck && result.m_bNewer) {
    m_bOfferPending = true;
    OfferWhenIdle();
  }
}

void CParvelinDlg::OfferWhenIdle() {
  if (m_bOfferPending && !m_bEnded) QCoreApplication::postEvent(this, new QEvent(UM_NEW_VERSION));
}

bool CParvelinDlg::CanOfferNow() const {
  // Never over an update in the making, a decision, or another dialog.
  // The wizard itself runs modally; any other modal window is a dialog in the way.
  QWidget* modal = QApplication::activeModalWidget();
  return kPages[m_nCurPage].offersNewVersion && m_state.m_bPollDevices && !m_state.m_bUpdating &&
         (modal == nullptr || modal == this);
}

void CParvelinDlg::UpdateSettingsButtonFace() {
  m_pSettings->SetKind(CImageButton::Kind::Footer, SettingsFace(m_state.m_VersionInfo.m_bNewer));
  m_pSettings->update();
}

void CParvelinDlg::SetButtonMode(CImageButton* button, int mode) {
  button->m_bSelectedWhenDisabled = false;
  if (mode == kEnabled) {
    button->setEnabled(true);
  } else if (mode == kDisabled) {
    button->setEnabled(false);
  } else {
    button->m_bSelectedWhenDisabled = true;
    button->setEnabled(false);
  }
  button->update();
}

void CParvelinDlg::HidePages() {
  for (CWizardPage* p : m_pPages) {
    p->setEnabled(false);
    p->hide();
    p->DisableActions();
  }
  for (CImageButton* tab : m_pTabs) {
    if (tab == nullptr) continue;
    tab->setEnabled(false);
    tab->hide();
  }
}

void CParvelinDlg::ShowPage(int page) {
  if (page < 0 || page >= kPageCount) return;
  HidePages();
  CWizardPage* entering = m_pPages[page];
  m_state.m_bPollDevices = kPages[page].pollsDevices;
  entering->setEnabled(true);
  m_nCurPage = page;
  entering->OnEnter();
  entering->show();
  ShowTabs(page);
  ApplyPageControls(page);
  FocusPage(entering);
  if (kPages[page].offersNewVersion) OfferWhenIdle();
}

void CParvelinDlg::ShowTabs(int page) {
  if (!IsSettingsPage(page)) return;
  for (const PageRow& row : kPages) {
    CImageButton* tab = m_pTabs[row.page];
    if (tab == nullptr) continue;
    const bool current = row.page == page;
    const bool offered = !current && (!row.tab.onlyWhenNewer || m_state.m_VersionInfo.m_bNewer);
    tab->m_bSelectedWhenDisabled = current;
    tab->setEnabled(offered);
    tab->setVisible(current || offered);
  }
}

void CParvelinDlg::PreviewPage(int page) {
  if (page < 0 || page >= kPageCount) return;
  HidePages();
  m_pPages[page]->setEnabled(true);
  m_pPages[page]->RefreshTexts();
  m_pPages[page]->show();
  ApplyPageControls(page);
}

void CParvelinDlg::ApplyPageControls(int page) {
  const PageRow& row = kPages[page];
  m_pClose->setEnabled(row.closingAllowed);
  m_pDeviceList->setEnabled(row.deviceListEnabled && !m_state.m_arrDevices.empty());
  m_pDeviceList->setVisible(row.deviceListVisible);
  m_pInfo->setEnabled(row.infoButtonEnabled);
  SetButtonMode(m_pHome, row.homeButton);
  SetButtonMode(m_pSettings, row.settingsButton);
  // The picture buttons are named for assistive technology in the current language (their
  // tooltips keep the language the program started with).
  m_pInfo->setAccessibleName(QString::fromUtf8(GetLocalString(kStrNameInformation).c_str()));
  m_pClose->setAccessibleName(QString::fromUtf8(GetLocalString(kStrNameClose).c_str()));
  m_pHome->setAccessibleName(QString::fromUtf8(GetLocalString(kStrTipHome).c_str()));
  m_pSettings->setAccessibleName(QString::fromUtf8(GetLocalString(kStrTipSetting).c_str()));
  // A list with a drive is named by it; an empty one says that no drive was recognised.
  m_pDeviceList->setAccessibleName(
      m_state.m_arrDevices.empty() ? QString::fromUtf8(GetLocalString(kStrNoDevice).c_str()) : QString());

  for (const PageRow& tabRow : kPages) {
    CImageButton* tab = m_pTabs[tabRow.page];
    if (tab == nullptr) continue;
    tab->setFont(TextFont());
    tab->setText(QString::fromUtf8(GetLocalString(tabRow.tab.captionId).c_str()));
    tab->update();
  }
  m_nCurPage = page;
  // The separator is drawn on the settings pages only.
  update(QRect(0, kSeparatorY, kWizardWidth, 4));
}

void CParvelinDlg::OnHome() { ShowPage(m_state.m_arrDevices.empty() ? PAGE_NODEVICE : PAGE_HOME); }

bool CParvelinDlg::ScanDevices() {
  std::vector<DriveEntry> found;
  CDeviceScanner::Outcome outcome = m_scanner.Scan(m_state.m_arrDevices, found);
  if (outcome == CDeviceScanner::Outcome::kSeveral) {
    m_msgDlg.ShowMessage(kStrPluralDevices, MB_ICONERROR_STYLE);
    return false;
  }
  if (outcome == CDeviceScanner::Outcome::kUnchanged) return true;

  std::vector<DriveEntry>& devices = m_state.m_arrDevices;
  devices = found;
  m_pDeviceList->clear();
  if (devices.size() == 1) {
    m_pDeviceList->setEnabled(true);
    m_pDeviceList->addItem(QString::fromUtf8(devices[0].displayName.c_str()));
    m_pDeviceList->setCurrentIndex(0);
    if (!IsSettingsPage(m_nCurPage)) ShowPage(PAGE_HOME);
  } else {
    m_pDeviceList->setEnabled(false);
    if (!IsSettingsPage(m_nCurPage)) ShowPage(PAGE_NODEVICE);
  }
  m_pDeviceList->update();
  return true;
}

void CParvelinDlg::OnActivate() {
  if (m_bEnded) return;
  if (isMinimized()) showNormal();
  // The open message or dialog comes forward instead of the wizard.
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr) front = this;
  front->raise();
  front->activateWindow();
}

void CParvelinDlg::OnInfoMenu() {
  QMenu* menu = CPopupMenus::Create(m_nLanguage, this);
  if (menu == nullptr) return;
  if (m_state.m_bUpdating) {
    for (QAction* action : menu->actions()) action->setEnabled(false);
  }
  QAction* chosen = menu->exec(m_pInfo->mapToGlobal(QPoint(0, m_pInfo->height())));
  int command = chosen != nullptr ? chosen->data().toInt() : 0;
  delete menu;
  if (command == ID_MENU_EULA || command == ID_MENU_ABOUT) RunInfoDialog(command);
}

void CParvelinDlg::RunInfoDialog(int command) {
  {
    CPollingPause pause(m_state.m_bPollDevices);
    if (command == ID_MENU_EULA) {
      CEulaDlg dialog(m_context, this);
      dialog.DoModal();
    } else {
      CVersionDlg dialog(m_context, this);
      dialog.DoModal();
    }
  }
  OfferWhenIdle();
}

void CParvelinDlg::OnNewVersion() {
  CPollingPause pause(m_state.m_bPollDevices);
  if (m_msgDlg.ShowMessage(kStrNewVersionReleased, MB_ICONINFORMATION_STYLE) == IDOK) {
    pause.HandOver();
    ShowPage(PAGE_SELFUPDATE);
  }
}

bool CParvelinDlg::event(QEvent* event) {
  if (event->type() == UM_NEW_VERSION) {
    // An offer that finds the wizard busy waits for the next chance.
    if (!m_bEnded && m_bOfferPending && m_state.m_VersionInfo.m_bNewer && CanOfferNow()) {
      m_bOfferPending = false;
      OnNewVersion();
    }
    return true;
  }
  if (event->type() == UM_ACTIVATE) {
    OnActivate();
    return true;
  }
  if (event->type() == UM_VERSION_CHECKED) {
    OnVersionChecked();
    return true;
  }
  return QDialog::event(event);
}

void CParvelinDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(QRgb(skin::kClrBody)));
  m_imgBackground.Draw(painter, 0, 0);
  m_imgLogo.Draw(painter, kLogoX, kLogoY);
  if (IsSettingsPage(m_nCurPage)) m_imgSeparator.Draw(painter, 0, kSeparatorY);
}

void CParvelinDlg::mousePressEvent(QMouseEvent* event) {
  // The header band drags the borderless window.
  if (event->button() == Qt::LeftButton && IsDragPoint(event->position().toPoint())) {
    if (QWindow* window = windowHandle()) {
      window->startSystemMove();
      return;
    }
  }
  QDialog::mousePressEvent(event);
}

void CParvelinDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_F1:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void CParvelinDlg::closeEvent(QCloseEvent* event) {
  // A close request from the window system: refused while an update runs.
  if (m_state.m_bUpdating) {
    event->ignore();
    return;
  }
  event->ignore();
  EndDialog(IDOK);
}

}  // namespace cobaltix
