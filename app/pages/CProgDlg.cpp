/*
 * Runs one installer download in a dialog and decides what becomes of the wizard afterwards. The
 * first show event lays the dialog out, pauses the device scans and starts the worker, while a
 * timer copies the progress into the bar. The worker's status comes back as a posted event, which
 * event() hands to OnDownloaded, the one place that closes the dialog. Cancel only makes a
 * request, so a cancelled download ends along the same path.
 */
#include "app/pages/CProgDlg.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>
#include <QWindow>

#include <optional>

#include "app/pages/CWizardPage.h"
#include "common/FailureLog.h"
#include "common/StatusCodes.h"
#include "common/StringTable.h"
#include "platform/ProcessInstallerStarter.h"
#include "ui/dialogs/CMsgDlg.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CProgressCtrlEx.h"
#include "ui/skin/SkinColors.h"

namespace cobaltix {

namespace {
constexpr int kWidth = 581;
constexpr int kHeight = 343;
constexpr int IDB_DIALOG_BACKGROUND = 9016;
constexpr int IDB_INFORMATION = 9017;
constexpr int kTitleX = 40;
constexpr int kTitleHeight = 40;
constexpr int kIconX = 20;
constexpr int kIconY = 110;
constexpr int kButtonBottom = 318;
constexpr int kBarX = 30;
constexpr int kBarY = 230;
constexpr int kBarWidth = 521;
constexpr int kBarHeight = 20;
}  // namespace

CProgDlg::CProgDlg(IWizard& wizard) : QDialog(wizard.Window(), Qt::Dialog | Qt::FramelessWindowHint), m_wizard(wizard) {
  setObjectName(QStringLiteral("CProgDlg"));
  // The window title is read in language 0; the title drawn inside the dialog gets the wizard's
  // language in LayOut.
  setWindowTitle(QString::fromUtf8(cobaltix::GetLocalString(0, kTitleStringId).c_str()));
  m_pTitle = new QLabel(this);
  m_pTitle->setObjectName(QStringLiteral("control%1").arg(IDC_DOWNLOAD_TITLE));
  m_pTitle->resize(300, kTitleHeight);
  QPalette titlePalette = m_pTitle->palette();
  titlePalette.setColor(QPalette::WindowText, Qt::white);
  m_pTitle->setPalette(titlePalette);
  m_pText = CWizardPage::MakeStatic(this, IDC_DOWNLOAD_TEXT, 431, 110);
  m_pProgress = new CProgressCtrlEx(this);
  m_pProgress->setObjectName(QStringLiteral("control%1").arg(IDC_DOWNLOAD_PROGRESS));
  m_pProgress->resize(kBarWidth, kBarHeight);
  m_pCancel = new CImageButton(this);
  m_pCancel->setObjectName(QStringLiteral("control%1").arg(IDC_DOWNLOAD_CANCEL));
  m_pCancel->setProperty("cobaltixControlId", IDC_DOWNLOAD_CANCEL);
  connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

// The download's own destructor cancels a worker still running and waits for it.
CProgDlg::~CProgDlg() = default;

// A dialog can be shown more than once; the flag keeps a later show from starting a second
// download.
void CProgDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!m_bStarted) {
    m_bStarted = true;
    Initialise();
  }
}

// With the flag set first, a later show event skips Initialise, so no worker starts and no scan is
// paused. The percentage goes in after LayOut, which resets the bar to 0.
void CProgDlg::Preview(int percent) {
  m_bStarted = true;
  LayOut();
  m_pProgress->setValue(percent);
}

void CProgDlg::Initialise() {
  LayOut();
  // No device scan while the download runs.
  m_pollingPause.emplace(m_wizard.State().m_bPollDevices);
  StartDownload();
}

void CProgDlg::LayOut() {
  IWizard& wizard = m_wizard;
  setWindowIcon(wizard.Icon());
  setFixedSize(kWidth, kHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
  }
  m_pTitle->setText(QString::fromUtf8(cobaltix::GetLocalString(wizard.Language(), kTitleStringId).c_str()));
  m_pTitle->setFont(wizard.TitleFont());
  m_pText->setFont(wizard.TextFont());
  m_pText->setText(QString::fromUtf8(wizard.GetLocalString(kStrDownloading).c_str()));
  // The bar shows no text of its own: it is named by the first line of the dialog's text.
  m_pProgress->setAccessibleName(m_pText->text().section(QLatin1Char('\n'), 0, 0).trimmed());
  m_imgBackground.Load(IDB_DIALOG_BACKGROUND);
  m_imgIcon.Load(IDB_INFORMATION);
  m_pCancel->SetKind(CImageButton::Kind::Push);
  m_pCancel->setFont(wizard.TextFont());
  m_pCancel->setText(QString::fromUtf8(wizard.GetLocalString(kStrCancel).c_str()));
  m_pProgress->setRange(0, 100);
  m_pProgress->setValue(0);

  // The top 77 pixels are the title strip, which mousePressEvent also uses for dragging. The
  // 40-pixel title gets y 37 / 2 = 18.
  m_pTitle->move(kTitleX, (77 - m_pTitle->height()) / 2);
  m_pText->move(125, 110);
  m_pProgress->move(kBarX, kBarY);
  m_pCancel->move((kWidth - m_pCancel->width()) / 2, kButtonBottom - m_pCancel->height());
}

void CProgDlg::StartDownload() {
  IWizard& wizard = m_wizard;
  m_pSetup = std::make_unique<CSetupDownload>(wizard.State().m_VersionInfo.m_szSetupUrl);
  m_pSetup->SetTiming(wizard.Options().httpTiming);
  if (!wizard.Options().tempFolder.empty()) m_pSetup->SetTemporaryFolder(wizard.Options().tempFolder);
  // The worker reaches the dialog only through the posted message; the dialog outlives it.
  CProgDlg* dialog = this;
  m_pSetup->Start([dialog](HttpStatus code) {
    // postEvent may be called from another thread and takes ownership of the event, so the result
    // is handled in the dialog's own thread and the event must not be deleted here.
    QCoreApplication::postEvent(dialog, new CResultEvent<HttpStatus>(UM_SETUP_DOWNLOADED, code));
  });
  m_nProgressTimer = startTimer(wizard.Options().progressPeriodMs);
}

// Nothing closes here: the dialog stays up until the worker posts its status, and that status
// decides the outcome.
void CProgDlg::OnCancel() {
  if (m_pSetup) m_pSetup->Cancel();
}

void CProgDlg::OnDownloaded(const HttpResult& downloaded) {
  IWizard& wizard = m_wizard;
  if (m_nProgressTimer != 0) killTimer(m_nProgressTimer);
  // Zero marks that no timer runs, so the id is not killed twice.
  m_nProgressTimer = 0;
  // The status is posted by the worker itself, which may still be finishing; wait for it before
  // reading its outcome.
  m_pSetup->Wait();
  if (downloaded == status::kCancelled) {
    // A cancel is no failure: the pause is dropped and the dialog closes without a message or a
    // log entry.
    m_pollingPause.reset();
    done(IDOK);
    return;
  }
  // Only an installer whose signature names the configured publisher is ever started.
  IProcessStarter* processStarter = wizard.Options().processStarter;
  IInstallerStarter* installerStarter = wizard.Options().installerStarter;
  std::string detail = m_pSetup->Outcome().detail();
  // At this point the flag only means that a start can be tried: the download succeeded and there
  // is a starter of either kind. The check below settles it.
  bool started = downloaded.Succeeded() && (installerStarter != nullptr || processStarter != nullptr);
  if (started) {
    // The installer starter from the options wins; otherwise one is built around the process
    // starter. installerStarter may then point into this local object, so it must not be used
    // after the block.
    std::optional<ProcessInstallerStarter> own;
    if (installerStarter == nullptr) installerStarter = &own.emplace(*processStarter);
    const CSignatureCheck::Result check = m_pSetup->VerifyAndStart(wizard.Settings(), *installerStarter);
    started = check == CSignatureCheck::Result::kValid;
    if (!started) detail = m_pSetup->SetupPath() + ": " + CSignatureCheck::Describe(check);
    // For kNotStarted the verdict alone does not tell why, so the starter's own detail is added.
    if (check == CSignatureCheck::Result::kNotStarted) detail += ": " + m_pSetup->StartOutcome().detail();
  }
  if (!started) {
    // The status describes the download alone; when a later stage failed, the detail names the
    // cause.
    LogFailureDetail("installer download failed with status " + std::to_string(downloaded.value()), detail);
    wizard.Messages().ShowMessage(kStrSelfUpdateFailed, MB_ICONERROR_STYLE);
    m_pollingPause.reset();
    done(IDOK);
    return;
  }
  // The installer takes over: the wizard ends with the scans off.
  if (m_pollingPause) m_pollingPause->HandOver();
  done(IDOK);
  wizard.EndDialog(IDOK);
}

bool CProgDlg::event(QEvent* event) {
  if (event->type() == UM_SETUP_DOWNLOADED) {
    // The cast relies on this event type being posted only with a CResultEvent<HttpStatus>, as
    // StartDownload does.
    OnDownloaded(static_cast<CResultEvent<HttpStatus>*>(event)->Outcome());
    return true;
  }
  return QDialog::event(event);
}

void CProgDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_nProgressTimer) {
    // The bar stays at 0 until the download reports that it has started. Ticks of this timer end
    // here; other timers go on to QDialog.
    if (m_pSetup && m_pSetup->Progress().bStarted) m_pProgress->setValue(m_pSetup->Percent());
    return;
  }
  QDialog::timerEvent(event);
}

void CProgDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Painted from back to front: the body colour, the background picture, then the icon over both.
  painter.fillRect(rect(), QColor(QRgb(skin::kClrBody)));
  m_imgBackground.Draw(painter, 0, 0);
  m_imgIcon.Draw(painter, kIconX, kIconY);
}

void CProgDlg::mousePressEvent(QMouseEvent* event) {
  // The frameless window has no title bar to drag, so a left press in the top strip asks the
  // window system to move it. Without a window handle the press goes on to QDialog.
  if (event->button() == Qt::LeftButton && event->position().y() < 77) {
    if (QWindow* window = windowHandle()) {
      window->startSystemMove();
      return;
    }
  }
  QDialog::mousePressEvent(event);
}

void CProgDlg::keyPressEvent(QKeyEvent* event) {
  // QDialog would take Enter as a click on a default button and Escape as a reject. These keys are
  // swallowed so that the keyboard cannot close the dialog under a running download.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape ||
      event->key() == Qt::Key_F1) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace cobaltix
